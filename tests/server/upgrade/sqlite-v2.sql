-- A SQLite database of schema version 2 (PRAGMA user_version = 2), as velmora-server of that
-- schema wrote it: three guests, two daily gifts, a quick private game of two players a few turns
-- in (its older story lines in the story table), and a classic private room waiting in its lobby.
-- Dumped with `sqlite3 server.db .dump`; the user_version line, which .dump leaves out, is added
-- before COMMIT. What that server answered for it is in sqlite-v2.json.
PRAGMA foreign_keys=OFF;
BEGIN TRANSACTION;
CREATE TABLE accounts(
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  gold INTEGER NOT NULL,
  created_ms INTEGER NOT NULL,
  daily_ms INTEGER NOT NULL DEFAULT 0,
  room_id TEXT NOT NULL DEFAULT '');
INSERT INTO accounts VALUES('p30cf48cef86a6901','آرش',110,1798749262145,1798749262284,'HGWAGCVQ');
INSERT INTO accounts VALUES('pa0f7e2548fa2a5bd','بهار',90,1798749262210,0,'HGWAGCVQ');
INSERT INTO accounts VALUES('p9ff0c5b719f4b204','کیان',120,1798749262234,1798749262302,'XCMWMTGL');
CREATE TABLE sessions(
  token_hash TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id),
  created_ms INTEGER NOT NULL,
  last_used_ms INTEGER NOT NULL);
INSERT INTO sessions VALUES('02fddd06d47a33a8b7f1fa201de2b66534c35e1cc58d6eb308e48937bbcc31a5','p30cf48cef86a6901',1798749262145,1798749262145);
INSERT INTO sessions VALUES('cb7c53ac2583f10df23157e6c32887c01624753b1d87c9569bfb0cfe6e21fe08','pa0f7e2548fa2a5bd',1798749262210,1798749262210);
INSERT INTO sessions VALUES('d00ca6b15f41be7443e03720bf85019c27aef4fd85ce656fe2da2cae1682e278','p9ff0c5b719f4b204',1798749262234,1798749262234);
CREATE TABLE ledger(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id TEXT NOT NULL REFERENCES accounts(id),
  reason TEXT NOT NULL,
  amount INTEGER NOT NULL,
  at_ms INTEGER NOT NULL);
INSERT INTO ledger VALUES(1,'p30cf48cef86a6901','welcome',100,1798749262145);
INSERT INTO ledger VALUES(2,'pa0f7e2548fa2a5bd','welcome',100,1798749262210);
INSERT INTO ledger VALUES(3,'p9ff0c5b719f4b204','welcome',100,1798749262234);
INSERT INTO ledger VALUES(4,'p30cf48cef86a6901','daily',20,1798749262284);
INSERT INTO ledger VALUES(5,'p9ff0c5b719f4b204','daily',20,1798749262302);
INSERT INTO ledger VALUES(6,'p30cf48cef86a6901','entry:HGWAGCVQ',-10,1798749262415);
INSERT INTO ledger VALUES(7,'pa0f7e2548fa2a5bd','entry:HGWAGCVQ',-10,1798749262415);
CREATE TABLE rooms(
  id TEXT PRIMARY KEY,
  status TEXT NOT NULL,
  updated_ms INTEGER NOT NULL,
  data TEXT NOT NULL);
INSERT INTO rooms VALUES('HGWAGCVQ','playing',1798749266182,'{"id":"HGWAGCVQ","status":"playing","mode":"quick","public":false,"password":"048485","hostId":"p30cf48cef86a6901","fee":10,"pot":20,"solo":false,"createdMs":1798749262316,"endedMs":0,"members":[{"id":"p30cf48cef86a6901","name":"آرش","bot":false,"paid":10,"played":true},{"id":"pa0f7e2548fa2a5bd","name":"بهار","bot":false,"paid":10,"played":true}],"storyTold":28,"storyTail":["آرش به قزوین رسید.","آرش قزوین را به ۱۶۰ اعتبار خرید.","بهار تاس ریخت: ۳ و ۲","بهار به رویداد رسید.","رویداد: بهار به گرگان سفر کرد.","بهار به گرگان رسید.","بهار گرگان را به ۲۴۰ اعتبار خرید.","آرش تاس ریخت: ۴ و ۴","آرش به رویداد رسید.","رویداد: آرش با قطار به نزدیک‌ترین ایستگاه رفت.","آرش به قطار شمال رسید.","آرش قطار شمال را به ۲۰۰ اعتبار خرید."],"game":{"version":1,"mode":"quick","maxRounds":40,"seed":7027152428801199985,"rng":[12554821866775554695,928308014621593243,1699265546965292301,6573789026917278483],"players":[{"id":"p30cf48cef86a6901","name":"آرش","bot":false,"out":false,"cash":930,"position":25,"inJail":false,"jailRolls":0,"releaseCards":0,"missedTurns":0,"doublesStreak":1},{"id":"pa0f7e2548fa2a5bd","name":"بهار","bot":false,"out":false,"cash":910,"position":24,"inJail":false,"jailRolls":0,"releaseCards":0,"missedTurns":0,"doublesStreak":0}],"deeds":[[-1,0,false],[-1,0,false],[-1,0,false],[0,0,false],[-1,0,false],[1,0,false],[-1,0,false],[-1,0,false],[-1,0,false],[-1,0,false],[-1,0,false],[0,0,false],[1,0,false],[-1,0,false],[0,0,false],[-1,0,false],[-1,0,false],[-1,0,false],[-1,0,false],[-1,0,false],[-1,0,false],[-1,0,false],[-1,0,false],[-1,0,false],[1,0,false],[0,0,false],[-1,0,false],[-1,0,false],[-1,0,false],[-1,0,false],[-1,0,false],[-1,0,false],[-1,0,false],[-1,0,false],[-1,0,false],[-1,0,false],[-1,0,false],[-1,0,false],[-1,0,false],[-1,0,false]],"auction":{"active":false,"tile":-1,"bid":0,"bidder":-1,"passed":[],"deadlineMs":0},"trade":{"active":false,"from":-1,"to":-1,"giveTile":-1,"takeCash":0,"giveCash":0,"madeMs":0,"expiresMs":0},"diceA":4,"diceB":4,"phase":"roll","rolledDouble":true,"offered":-1,"turn":0,"turnCount":3,"deadlineMs":1798749296182,"botAtMs":1798749267382,"timedOut":false,"winners":[],"forcedDice":[],"forcedCards":[]}}');
INSERT INTO rooms VALUES('XCMWMTGL','lobby',1798749266303,'{"id":"XCMWMTGL","status":"lobby","mode":"classic","public":false,"password":"804969","hostId":"p9ff0c5b719f4b204","fee":25,"pot":0,"solo":false,"createdMs":1798749266303,"endedMs":0,"members":[{"id":"p9ff0c5b719f4b204","name":"کیان","bot":false,"paid":0,"played":false}],"game":null}');
CREATE TABLE story(
  room_id TEXT NOT NULL REFERENCES rooms(id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  line TEXT NOT NULL,
  PRIMARY KEY(room_id, seq)) WITHOUT ROWID;
INSERT INTO story VALUES('HGWAGCVQ',1,'بازی آغاز شد.');
INSERT INTO story VALUES('HGWAGCVQ',2,'آرش تاس ریخت: ۱ و ۲');
INSERT INTO story VALUES('HGWAGCVQ',3,'آرش به بم رسید.');
INSERT INTO story VALUES('HGWAGCVQ',4,'آرش بم را به ۷۰ اعتبار خرید.');
INSERT INTO story VALUES('HGWAGCVQ',5,'بهار تاس ریخت: ۲ و ۳');
INSERT INTO story VALUES('HGWAGCVQ',6,'بهار به قطار جنوب رسید.');
INSERT INTO story VALUES('HGWAGCVQ',7,'بهار قطار جنوب را به ۲۰۰ اعتبار خرید.');
INSERT INTO story VALUES('HGWAGCVQ',8,'آرش تاس ریخت: ۲ و ۶');
INSERT INTO story VALUES('HGWAGCVQ',9,'آرش به اردبیل رسید.');
INSERT INTO story VALUES('HGWAGCVQ',10,'آرش اردبیل را به ۱۴۰ اعتبار خرید.');
INSERT INTO story VALUES('HGWAGCVQ',11,'بهار تاس ریخت: ۴ و ۳');
INSERT INTO story VALUES('HGWAGCVQ',12,'بهار به اداره برق رسید.');
INSERT INTO story VALUES('HGWAGCVQ',13,'بهار اداره برق را به ۱۵۰ اعتبار خرید.');
INSERT INTO story VALUES('HGWAGCVQ',14,'آرش تاس ریخت: ۵ و ۱');
INSERT INTO story VALUES('HGWAGCVQ',15,'آرش به رویداد رسید.');
INSERT INTO story VALUES('HGWAGCVQ',16,'رویداد: آرش سه خانه به عقب رفت.');
DELETE FROM sqlite_sequence;
INSERT INTO sqlite_sequence VALUES('ledger',7);
CREATE INDEX ledger_by_account ON ledger(account_id, seq);
CREATE INDEX rooms_ended ON rooms(updated_ms) WHERE status IN ('ended', 'cancelled');
PRAGMA user_version=2;
COMMIT;
