-- A PostgreSQL database after the first 3 migrations (velmora_schema.version = 3), as
-- velmora-server of that schema wrote it, with the same play as sqlite-v2.sql. Dumped with
-- `pg_dump --inserts --no-owner --no-privileges --no-comments`, without pg_dump's psql-only
-- \restrict lines. What that server answered for it is in pg-v3.json.

SET statement_timeout = 0;
SET lock_timeout = 0;
SET idle_in_transaction_session_timeout = 0;
SET client_encoding = 'UTF8';
SET standard_conforming_strings = on;
SELECT pg_catalog.set_config('search_path', '', false);
SET check_function_bodies = false;
SET xmloption = content;
SET client_min_messages = warning;
SET row_security = off;

SET default_tablespace = '';

SET default_table_access_method = heap;

CREATE TABLE public.accounts (
    id text NOT NULL,
    name text NOT NULL,
    gold bigint NOT NULL,
    created_ms bigint NOT NULL,
    daily_ms bigint DEFAULT 0 NOT NULL,
    room_id text DEFAULT ''::text NOT NULL,
    version bigint DEFAULT 1 NOT NULL
);

CREATE TABLE public.ledger (
    seq bigint NOT NULL,
    account_id text NOT NULL,
    reason text NOT NULL,
    amount bigint NOT NULL,
    at_ms bigint NOT NULL
);

CREATE SEQUENCE public.ledger_seq_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;

ALTER SEQUENCE public.ledger_seq_seq OWNED BY public.ledger.seq;

CREATE TABLE public.rooms (
    id text NOT NULL,
    status text NOT NULL,
    updated_ms bigint NOT NULL,
    due_ms bigint DEFAULT 0 NOT NULL,
    start_at_ms bigint DEFAULT 0 NOT NULL,
    version bigint DEFAULT 1 NOT NULL,
    data text NOT NULL
);

CREATE TABLE public.sessions (
    token_hash text NOT NULL,
    account_id text NOT NULL,
    created_ms bigint NOT NULL,
    last_used_ms bigint NOT NULL
);

CREATE TABLE public.story (
    room_id text NOT NULL,
    seq bigint NOT NULL,
    line text NOT NULL
);

CREATE TABLE public.velmora_schema (
    version integer NOT NULL
);

ALTER TABLE ONLY public.ledger ALTER COLUMN seq SET DEFAULT nextval('public.ledger_seq_seq'::regclass);

INSERT INTO public.accounts VALUES ('p21aa38d854a8f54a', 'آرش', 110, 1798749272482, 1798749272585, 'GQUWZKKC', 4);
INSERT INTO public.accounts VALUES ('pc680613a41881604', 'بهار', 90, 1798749272521, 0, 'GQUWZKKC', 3);
INSERT INTO public.accounts VALUES ('pa4080c40cff94093', 'کیان', 120, 1798749272545, 1798749272597, 'LTYNPCPB', 3);

INSERT INTO public.ledger VALUES (1, 'p21aa38d854a8f54a', 'welcome', 100, 1798749272482);
INSERT INTO public.ledger VALUES (2, 'pc680613a41881604', 'welcome', 100, 1798749272521);
INSERT INTO public.ledger VALUES (3, 'pa4080c40cff94093', 'welcome', 100, 1798749272545);
INSERT INTO public.ledger VALUES (4, 'p21aa38d854a8f54a', 'daily', 20, 1798749272585);
INSERT INTO public.ledger VALUES (5, 'pa4080c40cff94093', 'daily', 20, 1798749272597);
INSERT INTO public.ledger VALUES (6, 'p21aa38d854a8f54a', 'entry:GQUWZKKC', -10, 1798749272706);
INSERT INTO public.ledger VALUES (7, 'pc680613a41881604', 'entry:GQUWZKKC', -10, 1798749272706);

INSERT INTO public.rooms VALUES ('GQUWZKKC', 'playing', 1798749276772, 1798749306772, 0, 27, '{"id":"GQUWZKKC","status":"playing","mode":"quick","public":false,"password":"349069","hostId":"p21aa38d854a8f54a","fee":10,"pot":20,"solo":false,"createdMs":1798749272612,"endedMs":0,"members":[{"id":"p21aa38d854a8f54a","name":"آرش","bot":false,"paid":10,"played":true},{"id":"pc680613a41881604","name":"بهار","bot":false,"paid":10,"played":true}],"storyTold":28,"storyTail":["آرش تاس ریخت: ۱ و ۶","آرش به تبریز رسید.","آرش تبریز را به ۲۶۰ اعتبار خرید.","بهار تاس ریخت: ۵ و ۲","بهار به ساری رسید.","بهار ساری را به ۲۲۰ اعتبار خرید.","آرش تاس ریخت: ۱ و ۲","آرش به کرج رسید.","آرش کرج را به ۲۸۰ اعتبار خرید.","بهار تاس ریخت: ۲ و ۴","بهار به کرج رسید.","بهار ۲۴ اعتبار اجاره به آرش پرداخت."],"game":{"version":1,"mode":"quick","maxRounds":40,"seed":12306147386001914699,"rng":[6322829551581832883,7099878169985546641,3859230963654649228,17538532988137062135],"players":[{"id":"p21aa38d854a8f54a","name":"آرش","bot":false,"out":false,"cash":544,"position":29,"inJail":false,"jailRolls":0,"releaseCards":0,"missedTurns":0,"doublesStreak":0},{"id":"pc680613a41881604","name":"بهار","bot":false,"out":false,"cash":1176,"position":29,"inJail":false,"jailRolls":0,"releaseCards":0,"missedTurns":0,"doublesStreak":0}],"deeds":[[-1,0,false],[-1,0,false],[-1,0,false],[-1,0,false],[-1,0,false],[-1,0,false],[0,0,false],[-1,0,false],[-1,0,false],[-1,0,false],[-1,0,false],[-1,0,false],[-1,0,false],[0,0,false],[-1,0,false],[-1,0,false],[1,0,false],[-1,0,false],[-1,0,false],[0,0,false],[-1,0,false],[-1,0,false],[-1,0,false],[1,0,false],[-1,0,false],[-1,0,false],[0,0,false],[-1,0,false],[-1,0,false],[0,0,false],[-1,0,false],[-1,0,false],[-1,0,false],[-1,0,false],[-1,0,false],[-1,0,false],[-1,0,false],[-1,0,false],[-1,0,false],[-1,0,false]],"auction":{"active":false,"tile":-1,"bid":0,"bidder":-1,"passed":[],"deadlineMs":0},"trade":{"active":false,"from":-1,"to":-1,"giveTile":-1,"takeCash":0,"giveCash":0,"madeMs":0,"expiresMs":0},"diceA":2,"diceB":4,"phase":"roll","rolledDouble":false,"offered":-1,"turn":0,"turnCount":4,"deadlineMs":1798749306772,"botAtMs":1798749277972,"timedOut":false,"winners":[],"forcedDice":[],"forcedCards":[]}}');
INSERT INTO public.rooms VALUES ('LTYNPCPB', 'lobby', 1798749276965, 0, 0, 1, '{"id":"LTYNPCPB","status":"lobby","mode":"classic","public":false,"password":"066113","hostId":"pa4080c40cff94093","fee":25,"pot":0,"solo":false,"createdMs":1798749276965,"endedMs":0,"members":[{"id":"pa4080c40cff94093","name":"کیان","bot":false,"paid":0,"played":false}],"game":null}');

INSERT INTO public.sessions VALUES ('2b3e461e4af7fe4f8841080ce48cfacf6ab0b72c42fbaed6704771c795a2c47c', 'p21aa38d854a8f54a', 1798749272482, 1798749272482);
INSERT INTO public.sessions VALUES ('6f1bb159164792aac6fe94f9d343a52547238ea5f5c9fca9616091b349be3740', 'pc680613a41881604', 1798749272521, 1798749272521);
INSERT INTO public.sessions VALUES ('f822cf5c0d25e3d9d3a6a0556b42de6df3a435fa5cf6d5b986bae7a98d55eeac', 'pa4080c40cff94093', 1798749272545, 1798749272545);

INSERT INTO public.story VALUES ('GQUWZKKC', 1, 'بازی آغاز شد.');
INSERT INTO public.story VALUES ('GQUWZKKC', 2, 'آرش تاس ریخت: ۲ و ۴');
INSERT INTO public.story VALUES ('GQUWZKKC', 3, 'آرش به سنندج رسید.');
INSERT INTO public.story VALUES ('GQUWZKKC', 4, 'آرش سنندج را به ۱۰۰ اعتبار خرید.');
INSERT INTO public.story VALUES ('GQUWZKKC', 5, 'بهار تاس ریخت: ۴ و ۳');
INSERT INTO public.story VALUES ('GQUWZKKC', 6, 'بهار به رویداد رسید.');
INSERT INTO public.story VALUES ('GQUWZKKC', 7, 'رویداد: بهار در جشنواره شهر ۱۰۰ اعتبار برنده شد.');
INSERT INTO public.story VALUES ('GQUWZKKC', 8, 'آرش تاس ریخت: ۴ و ۳');
INSERT INTO public.story VALUES ('GQUWZKKC', 9, 'آرش به زنجان رسید.');
INSERT INTO public.story VALUES ('GQUWZKKC', 10, 'آرش زنجان را به ۱۴۰ اعتبار خرید.');
INSERT INTO public.story VALUES ('GQUWZKKC', 11, 'بهار تاس ریخت: ۳ و ۶');
INSERT INTO public.story VALUES ('GQUWZKKC', 12, 'بهار به همدان رسید.');
INSERT INTO public.story VALUES ('GQUWZKKC', 13, 'بهار همدان را به ۱۸۰ اعتبار خرید.');
INSERT INTO public.story VALUES ('GQUWZKKC', 14, 'آرش تاس ریخت: ۳ و ۳');
INSERT INTO public.story VALUES ('GQUWZKKC', 15, 'آرش به یزد رسید.');
INSERT INTO public.story VALUES ('GQUWZKKC', 16, 'آرش یزد را به ۲۰۰ اعتبار خرید.');

INSERT INTO public.velmora_schema VALUES (3);

SELECT pg_catalog.setval('public.ledger_seq_seq', 7, true);

ALTER TABLE ONLY public.accounts
    ADD CONSTRAINT accounts_pkey PRIMARY KEY (id);

ALTER TABLE ONLY public.ledger
    ADD CONSTRAINT ledger_pkey PRIMARY KEY (seq);

ALTER TABLE ONLY public.rooms
    ADD CONSTRAINT rooms_pkey PRIMARY KEY (id);

ALTER TABLE ONLY public.sessions
    ADD CONSTRAINT sessions_pkey PRIMARY KEY (token_hash);

ALTER TABLE ONLY public.story
    ADD CONSTRAINT story_pkey PRIMARY KEY (room_id, seq);

CREATE INDEX ledger_by_account ON public.ledger USING btree (account_id, seq);

CREATE INDEX rooms_due ON public.rooms USING btree (due_ms) WHERE (due_ms > 0);

CREATE INDEX rooms_ended ON public.rooms USING btree (updated_ms) WHERE (status = ANY (ARRAY['ended'::text, 'cancelled'::text]));

ALTER TABLE ONLY public.ledger
    ADD CONSTRAINT ledger_account_id_fkey FOREIGN KEY (account_id) REFERENCES public.accounts(id);

ALTER TABLE ONLY public.sessions
    ADD CONSTRAINT sessions_account_id_fkey FOREIGN KEY (account_id) REFERENCES public.accounts(id);

ALTER TABLE ONLY public.story
    ADD CONSTRAINT story_room_id_fkey FOREIGN KEY (room_id) REFERENCES public.rooms(id) ON DELETE CASCADE;

