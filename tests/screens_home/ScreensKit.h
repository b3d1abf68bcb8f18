#pragma once
// Shared helpers of the home and room screen tests: a signed-in client on a scripted document,
// room documents, and a readable outline of what a screen or dialog built.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/AppFixture.h"
#include "ui/Button.h"
#include "ui/Image.h"
#include "ui/Text.h"

namespace screens_home {

using app::App;
using app::Json;
using testing_support::AppFixture;
using testing_support::Reply;

struct Seat {
    std::string id;
    std::string name;
};

// A room record with the keys the lobby and the results read.
inline Json Room(const std::string& status, const std::vector<Seat>& seats,
                 const std::string& hostId = "u1") {
    Json room = Json::object();
    room["id"] = "R7XK2Q9M";
    room["status"] = status;
    room["public"] = false;
    room["password"] = "123456";
    room["hostId"] = hostId;
    room["fee"] = 10;
    Json players = Json::array();
    for (const Seat& s : seats) players.push_back(Json{{"id", s.id}, {"name", s.name}});
    room["players"] = players;
    room["log"] = Json::array();
    return room;
}

inline Json RoomDocument(const Json& room, const std::string& me = "u1", int gold = 100) {
    Json doc = AppFixture::HomeDocument("Sara", gold, me);
    doc["room"] = room;
    return doc;
}

// A device that signed up before: the stored session is "t1".
inline testing_support::FixtureOptions SignedIn() {
    testing_support::FixtureOptions options;
    options.token = "t1";
    return options;
}

// A signed-in client whose profile fetch (and room poll, when there is a room) answers `doc`;
// after Start the screen that the document calls for is up and no request is in flight.
inline std::unique_ptr<AppFixture> Start(const Json& doc) {
    auto f = std::make_unique<AppFixture>(SignedIn());
    f->http.Route("GET", "/api/me", Reply(doc));
    if (doc.contains("room") && doc["room"].is_object()) {
        f->http.Route("GET", "/api/rooms/" + doc["room"].value("id", std::string()), Reply(doc));
    }
    f->Frames(6);
    return f;
}

// One line per child of `node`, in creation order: "button:TITLE", "label:TEXT" or the node's name.
inline std::vector<std::string> Outline(const ui::Node* node) {
    std::vector<std::string> out;
    if (!node) return out;
    for (const auto& child : node->Children()) {
        if (child->PendingDestroy()) continue;
        if (child->Get<ui::Button>()) {
            std::string title;
            for (const auto& inner : child->Children())
                if (auto* t = dynamic_cast<const ui::Text*>(inner.get())) title = t->SourceText();
            out.push_back("button:" + title);
        } else if (auto* t = dynamic_cast<const ui::Text*>(child.get())) {
            out.push_back("label:" + t->SourceText());
        } else {
            out.push_back(child->Name());
        }
    }
    return out;
}

// A label as a table row checks it: design rectangle on the stage, font size, colour, alignment.
struct LabelSpec {
    std::string text;
    float x, y, w, h;
    int size;
    ui::Color color;
    ui::Align align;
};

inline bool SameColor(ui::Color a, ui::Color b) {
    auto near = [](float p, float q) { return p - q < 0.002f && q - p < 0.002f; };
    return near(a.r, b.r) && near(a.g, b.g) && near(a.b, b.b) && near(a.a, b.a);
}

inline void ExpectLabel(const AppFixture& f, const LabelSpec& s) {
    SCOPED_TRACE("label \"" + s.text + "\"");
    ui::Text* t = f.FindLabel(s.text);
    ASSERT_NE(t, nullptr);
    ui::RectF r = f.DesignRect(t);
    EXPECT_FLOAT_EQ(r.x, s.x);
    EXPECT_FLOAT_EQ(r.y, s.y);
    EXPECT_FLOAT_EQ(r.w, s.w);
    EXPECT_FLOAT_EQ(r.h, s.h);
    EXPECT_EQ(t->FontSize(), s.size);
    EXPECT_TRUE(SameColor(t->GetColor(), s.color));
    EXPECT_EQ(t->GetAlign(), s.align);
}

struct ButtonSpec {
    std::string title;
    float x, y, w, h;
    bool primary;
    bool enabled = true;
};

inline void ExpectButton(const AppFixture& f, const ButtonSpec& s) {
    SCOPED_TRACE("button \"" + s.title + "\"");
    testing_support::FoundButton b = f.FindButton(s.title);
    ASSERT_NE(b.node, nullptr);
    ui::RectF r = f.DesignRect(b.node);
    EXPECT_FLOAT_EQ(r.x, s.x);
    EXPECT_FLOAT_EQ(r.y, s.y);
    EXPECT_FLOAT_EQ(r.w, s.w);
    EXPECT_FLOAT_EQ(r.h, s.h);
    auto* image = dynamic_cast<ui::Image*>(b.node);
    ASSERT_NE(image, nullptr);
    ui::Color c = image->GetColor();
    EXPECT_EQ(SameColor(c, f.app().GetTheme().gold), s.primary)
        << c.r << " " << c.g << " " << c.b << " " << c.a;
    EXPECT_EQ(b.Interactable(), s.enabled);
}

// The request most recently sent to a path, with its body.
inline testing_support::RecordedRequest LastTo(const AppFixture& f, const std::string& method,
                                               const std::string& path) {
    auto all = f.http.RequestsTo(method, path);
    return all.empty() ? testing_support::RecordedRequest{} : all.back();
}

}  // namespace screens_home
