/*
 * Drives the running interface from a text script and reports what is on screen. Parse turns
 * script lines into checked steps; Step, called again and again with the app time, plays them in
 * order until one has to wait, taps, fails or ends the script. Buttons and labels are looked up by
 * walking the visible nodes afresh, since pages are rebuilt while a script runs, and taps go in
 * through the scene's pointer calls. Dumps write the node tree as JSON in the stage's design
 * units. When switched on, the autoplayer presses turn buttons during waiting steps.
 */
#include "app/Automation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

#include "app/App.h"
#include "app/TurnTitles.h"
#include "ui/Button.h"
#include "ui/CityArt.h"
#include "ui/Gesture.h"
#include "ui/Image.h"
#include "ui/Mesh.h"
#include "ui/Scene.h"
#include "ui/Text.h"
#include "ui/TextField.h"

namespace app {

namespace automation {
namespace {

// Visits parents before their children, in child order. An inactive or dying node hides its whole
// subtree, so the lookups built on this never return a button or label below one.
void Walk(ui::Node& node, const std::function<void(ui::Node&)>& visit) {
    if (!node.Active() || node.PendingDestroy()) return;
    visit(node);
    for (auto& child : node.Children()) Walk(*child, visit);
}

// Channels are clamped to 0..1 before scaling, so each one fits two hex digits: 0.5 gives 127.5,
// rounds to 128 and prints as 80. Alpha comes last.
std::string HexColor(ui::Color c) {
    auto byte = [](float v) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X%02X", byte(c.r), byte(c.g), byte(c.b), byte(c.a));
    return buf;
}

float Round2(float v) {
    return std::round(v * 100.0f) / 100.0f;
}

// Recurses over the subtree and writes optional keys only where they apply, so a reader of the
// dump has to treat a missing key as "not that sort of node". The node passed in is not checked
// for being active; only its descendants are.
Json DumpNode(ui::Node& node, const ui::Node& stage) {
    Json out = Json::object();
    const char* kind = "Node";
    // The first match wins, so a class deriving from another one in this chain has to be tested
    // ahead of it.
    if (dynamic_cast<ui::Text*>(&node))
        kind = "Text";
    else if (dynamic_cast<ui::CityArt*>(&node))
        kind = "CityArt";
    else if (dynamic_cast<ui::Mesh*>(&node))
        kind = "Mesh";
    else if (dynamic_cast<ui::Image*>(&node))
        kind = "Image";
    out["kind"] = kind;
    out["name"] = node.Name();
    const ui::RectF r = DesignRect(node, stage);
    out["rect"] = {Round2(r.x), Round2(r.y), Round2(r.w), Round2(r.h)};
    if (auto* text = dynamic_cast<ui::Text*>(&node)) {
        out["color"] = HexColor(text->GetColor());
        // The logical text is preferred because the drawn text has been shaped for display; the
        // drawn one is used only when no logical text was kept.
        out["text"] = text->SourceText().empty() ? text->GetText() : text->SourceText();
        out["fontSize"] = text->ResolvedFontSize();
    } else if (auto* image = dynamic_cast<ui::Image*>(&node)) {
        out["color"] = HexColor(image->DrawnColor());
    }
    if (auto* button = node.Get<ui::Button>()) out["interactable"] = button->Interactable();
    // A view that zooms its contents (the board): how far, 1 when not zoomed.
    if (node.Get<ui::GestureArea>()) out["zoom"] = node.ContentScale();
    if (auto* field = node.Get<ui::TextField>()) out["field"] = field->GetText();
    out["layer"] = LayerOf(node);
    Json children = Json::array();
    // The same test as in Walk, so the dump and the lookups agree on which descendants are
    // visible.
    for (auto& child : node.Children())
        if (child->Active() && !child->PendingDestroy()) children.push_back(DumpNode(*child, stage));
    if (!children.empty()) out["children"] = std::move(children);
    return out;
}

}  // namespace

// Takes the node's world rectangle back into stage units, so the numbers do not depend on the
// window size: with the stage at scale 0.5, a world width of 540 comes out as 1080. A zero scale
// gives a size of 0 instead of a division by zero.
ui::RectF DesignRect(const ui::Node& node, const ui::Node& stage) {
    const ui::RectF world = node.WorldRect();
    const ui::Vec2 topLeft = stage.ToLocal({world.x, world.y});
    const ui::Vec2 scale = stage.WorldScale();
    return {topLeft.x, topLeft.y, scale.x != 0 ? world.w / scale.x : 0, scale.y != 0 ? world.h / scale.y : 0};
}

// The nearest node with a layer of its own decides, starting with the node itself; with none up to
// the root the answer is 0.
int LayerOf(const ui::Node& node) {
    for (const ui::Node* n = &node; n; n = n->Parent())
        if (n->HasLayer()) return n->SortingOrder();
    return 0;
}

// Looks at direct children only and takes the first text among them, in its logical form, which is
// what scripts are matched against.
std::string ButtonTitle(const ui::Node& node) {
    for (auto& child : node.Children())
        if (auto* text = dynamic_cast<const ui::Text*>(child.get())) return text->SourceText();
    return "";
}

// The result holds plain pointers into the tree, so it must be used before the nodes can be
// destroyed, not kept from one frame to the next.
std::vector<FoundButton> VisibleButtons(ui::Node& root) {
    std::vector<FoundButton> out;
    Walk(root, [&](ui::Node& n) {
        if (auto* b = n.Get<ui::Button>()) out.push_back({&n, b, ButtonTitle(n)});
    });
    return out;
}

// In world coordinates, as the scene's hit test and pointer calls are given them, not in design
// units.
ui::Vec2 Centre(const ui::Node& node) {
    const ui::RectF r = node.WorldRect();
    return {r.x + r.w / 2, r.y + r.h / 2};
}

// Several buttons can share a title, for instance one on the page and one in a modal above it. The
// first that a hit test at its centre reaches is returned. If all are covered the last match is
// returned instead, so a result alone does not mean the button can be tapped; nothing is returned
// only when the title is not there.
std::optional<FoundButton> FindButton(ui::Scene& scene, const std::string& title) {
    std::optional<FoundButton> last;
    for (auto& b : VisibleButtons(scene.Root())) {
        if (b.title != title) continue;
        if (scene.HitTest(Centre(*b.node)) == b.node) return b;
        last = b;
    }
    return last;
}

std::vector<ui::Text*> VisibleLabels(ui::Node& root) {
    std::vector<ui::Text*> out;
    Walk(root, [&](ui::Node& n) {
        if (auto* t = dynamic_cast<ui::Text*>(&n)) out.push_back(t);
    });
    return out;
}

// A field is recognised by a direct text child that carries the placeholder. An empty placeholder
// matches nothing.
ui::TextField* FindField(ui::Node& root, const std::string& placeholder) {
    ui::TextField* found = nullptr;
    Walk(root, [&](ui::Node& n) {
        // Walk cannot be stopped early, so once a field is found the remaining visits do nothing
        // and the first match stands.
        if (found) return;
        auto* field = n.Get<ui::TextField>();
        if (!field) return;
        for (auto& child : n.Children()) {
            auto* t = dynamic_cast<ui::Text*>(child.get());
            if (t && t->SourceText() == placeholder && !placeholder.empty()) {
                found = field;
                return;
            }
        }
    });
    return found;
}

Json Dump(ui::Scene& scene, const ui::Node& stage) {
    return DumpNode(scene.Root(), stage);
}

// The dump is written beside its path and renamed over it, so that whoever waits for the file
// (a test watching for it to appear) never reads it half written.
bool WriteDump(ui::Scene& scene, const ui::Node& stage, const std::string& path, std::string* error) {
    // The part file sits in the same directory as the target, so the rename does not have to cross
    // file systems.
    const std::string part = path + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        // Text that is not valid UTF-8 is written with replacement characters; the default handler
        // would throw instead.
        if (out)
            out << Dump(scene, stage).dump(2, ' ', false, nlohmann::detail::error_handler_t::replace) << '\n';
        // Covers both a file that did not open and a write that failed. The partial file is
        // removed, so a failed dump leaves nothing under the target name.
        if (!out) {
            std::remove(part.c_str());
            if (error) *error = "cannot write " + path;
            return false;
        }
    }
    if (std::rename(part.c_str(), path.c_str()) != 0) {
        std::remove(part.c_str());
        if (error) *error = "cannot write " + path;
        return false;
    }
    return true;
}

// ---- scripts

std::optional<Script> Script::Load(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot read the script " + path;
        return std::nullopt;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    return Parse(ss.str(), error);
}

// Checks the whole text before any step is played: the first bad line rejects the script. A script
// without steps is valid and makes Step return Quit on its first call.
std::optional<Script> Script::Parse(const std::string& text, std::string* error) {
    Script script;
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    auto fail = [&](const std::string& why) {
        if (error) *error = "script line " + std::to_string(number) + ": " + why;
        return std::nullopt;
    };
    while (std::getline(in, raw)) {
        // Blank and comment lines count too, so the number in an error message is the one an
        // editor shows.
        ++number;
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        size_t start = raw.find_first_not_of(" \t");
        if (start == std::string::npos || raw[start] == '#') continue;
        std::string line = raw.substr(start);
        const size_t space = line.find(' ');
        const std::string verb = line.substr(0, space);
        // Only the one space after the verb is dropped. Further and trailing blanks stay part of
        // the argument, which matters for typed text and button titles.
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        Line l{Kind::Quit, rest, 0, 0, number};
        // The whole argument has to be a number: "5s" is refused because stod stops after one
        // character, and negative values and NaN fail the comparison. What stod throws on text or
        // overflow becomes a plain false.
        auto number1 = [&](double& out) {
            try {
                size_t used = 0;
                out = std::stod(rest, &used);
                return used == rest.size() && out >= 0;
            } catch (...) {
                return false;
            }
        };
        if (verb == "frames") {
            l.kind = Kind::Frames;
            if (!number1(l.a) || l.a != std::floor(l.a)) return fail("frames needs a whole number");
        } else if (verb == "wait") {
            l.kind = Kind::Wait;
            if (!number1(l.a)) return fail("wait needs seconds");
        } else if (verb == "tap") {
            l.kind = Kind::Tap;
            if (rest.empty()) return fail("tap needs a button title");
        } else if (verb == "tapat") {
            l.kind = Kind::TapAt;
            std::istringstream xy(rest);
            if (!(xy >> l.a >> l.b)) return fail("tapat needs X Y in design units");
        } else if (verb == "type") {
            l.kind = Kind::Type;
        } else if (verb == "key") {
            l.kind = Kind::Key;
            if (rest != "return" && rest != "backspace") return fail("key is return or backspace");
        } else if (verb == "shot") {
            l.kind = Kind::Shot;
            if (rest.empty()) return fail("shot needs a file");
        } else if (verb == "dump") {
            l.kind = Kind::Dump;
            if (rest.empty()) return fail("dump needs a file");
        } else if (verb == "waitfor" || verb == "waitfile") {
            l.kind = verb == "waitfor" ? Kind::WaitFor : Kind::WaitFile;
            // Splits at the first space, so the text may hold spaces itself: "waitfor 5 Game over"
            // waits up to 5 seconds for "Game over".
            const size_t gap = rest.find(' ');
            const std::string seconds = rest.substr(0, gap);
            l.text = gap == std::string::npos ? "" : rest.substr(gap + 1);
            char* end = nullptr;
            l.a = std::strtod(seconds.c_str(), &end);
            // The end pointer must have reached the terminator, which refuses "5s"; writing the
            // test as !(a >= 0) refuses NaN along with negatives.
            if (seconds.empty() || *end != '\0' || !(l.a >= 0) || l.text.empty())
                return fail(verb + " needs SECONDS and then " + (verb == "waitfor" ? "TEXT" : "FILE"));
        } else if (verb == "touch") {
            l.kind = Kind::Touch;
            if (rest.empty()) return fail("touch needs a file");
        } else if (verb == "autoplay") {
            l.kind = Kind::Autoplay;
            if (rest != "on" && rest != "off") return fail("autoplay is on or off");
        } else if (verb == "quit") {
            l.kind = Kind::Quit;
        } else {
            return fail("unknown step \"" + verb + "\"");
        }
        script.lines_.push_back(std::move(l));
    }
    return script;
}

Script::Status Script::Fail(const Line& line, const std::string& why) {
    error_ = "script line " + std::to_string(line.number) + ": " + why;
    return Status::Failed;
}

// Steps that need no time run one after another within a single call. Running means call again
// later, and index_ then stays on a waiting step or already points past a finished tap. started_
// marks that the current step has set its counter or deadline; next() must clear it, or the
// following step would inherit the old one.
Script::Status Script::Step(App& app, ui::Scene& scene, double appTime) {
    auto next = [&] {
        ++index_;
        started_ = false;
    };
    // The autoplayer acts only while the script waits, so its taps never cross a step's own.
    if (autoplay_ && index_ < lines_.size()) {
        const Kind k = lines_[index_].kind;
        if (k == Kind::Frames || k == Kind::Wait || k == Kind::WaitFor || k == Kind::WaitFile)
            Autoplay(app, scene, appTime);
    }
    while (index_ < lines_.size()) {
        const Line& line = lines_[index_];
        switch (line.kind) {
            case Kind::Frames:
                if (!started_) {
                    started_ = true;
                    framesLeft_ = static_cast<int>(line.a);
                }
                // "frames 2" returns Running on two calls and lets the third go on; "frames 0"
                // goes on at once.
                if (framesLeft_-- > 0) return Status::Running;
                next();
                break;
            case Kind::Wait:
                if (!started_) {
                    started_ = true;
                    // The time runs from the call that first reaches the step, not from the start
                    // of the script.
                    until_ = appTime + line.a;
                }
                if (appTime < until_) return Status::Running;
                next();
                break;
            case Kind::Tap: {
                // Press and release in the same frame: a state document applied between the two would
                // rebuild the page and swallow the tap.
                if (!started_) {
                    started_ = true;
                    until_ = appTime + 10;
                }
                auto found = FindButton(scene, line.text);
                // Tested again because FindButton also returns covered buttons. A button that is
                // missing or covered is looked for on each call until the 10 seconds are over,
                // which leaves time for a page to load or a modal to close.
                if (found && scene.HitTest(Centre(*found->node)) == found->node) {
                    pressAt_ = Centre(*found->node);
                    scene.PointerDown(pressAt_);
                    scene.PointerUp(pressAt_);
                    next();
                    // Ends the call after a tap, so the next step sees the interface only after
                    // the app has had a chance to react.
                    return Status::Running;
                }
                if (appTime > until_)
                    return Fail(line, found ? "the button \"" + line.text + "\" is covered"
                                            : "no visible button \"" + line.text + "\"");
                return Status::Running;
            }
            case Kind::TapAt:
                pressAt_ =
                    app.GetStage().stage->ToWorld({static_cast<float>(line.a), static_cast<float>(line.b)});
                scene.PointerDown(pressAt_);
                scene.PointerUp(pressAt_);
                next();
                return Status::Running;
            case Kind::Type:
                // Fails at once rather than waiting, so a script has to focus the field with an
                // earlier step.
                if (!scene.Focused()) return Fail(line, "no field is focused");
                scene.TextInput(line.text);
                next();
                break;
            case Kind::Key:
                if (line.text == "return")
                    scene.KeyDown(ui::Key::Return, {});
                else
                    scene.KeyDown(ui::Key::Backspace, {});
                next();
                break;
            case Kind::Shot:
                if (!screenshot || !screenshot(line.text)) return Fail(line, "cannot save " + line.text);
                next();
                break;
            case Kind::Dump: {
                std::string why;
                if (!WriteDump(scene, *app.GetStage().stage, line.text, &why)) return Fail(line, why);
                next();
                break;
            }
            case Kind::WaitFor:
            case Kind::WaitFile: {
                if (!started_) {
                    started_ = true;
                    until_ = appTime + line.a;
                }
                // The condition is tested before the deadline, so something that appears just in
                // time still counts. A file counts as present once it can be opened for reading.
                const bool met = line.kind == Kind::WaitFor ? HasVisibleText(scene, line.text)
                                                            : std::ifstream(line.text).good();
                if (met) {
                    next();
                    break;
                }
                if (appTime > until_)
                    return Fail(line, line.kind == Kind::WaitFor ? "no visible text \"" + line.text + "\""
                                                                 : "no file " + line.text);
                return Status::Running;
            }
            case Kind::Touch: {
                // Append mode creates a missing file and leaves the contents of an existing one
                // alone.
                std::ofstream out(line.text, std::ios::app);
                if (!out) return Fail(line, "cannot create " + line.text);
                next();
                break;
            }
            case Kind::Autoplay:
                // Takes effect from the next call that begins on a waiting step, as the autoplayer
                // runs only at the top of Step.
                autoplay_ = line.text == "on";
                next();
                break;
            case Kind::Quit:
                // index_ is not advanced, so further calls return Quit again.
                return Status::Quit;
        }
    }
    return Status::Quit;
}

// A trailing '*' asks for a prefix: "Round*" matches "Round 3", while "Round" matches only that
// exact label. A lone "*" matches any visible label.
bool HasVisibleText(ui::Scene& scene, const std::string& text) {
    const bool prefix = !text.empty() && text.back() == '*';
    const std::string want = prefix ? text.substr(0, text.size() - 1) : text;
    for (ui::Text* label : VisibleLabels(scene.Root())) {
        const std::string& have = label->SourceText();
        if (prefix ? have.rfind(want, 0) == 0 : have == want) return true;
    }
    return false;
}

void Script::Autoplay(App& app, ui::Scene& scene, double appTime) {
    // Holds back until the pause after its last tap is over, and while a request is in flight or
    // an overlay is open.
    if (appTime < autoNext_ || app.Busy() || app.GetStage().overlay) return;
    // The own turn's choices, in the order a careful player takes them; the buy button's title
    // goes on with the price.
    static constexpr struct {
        std::string_view title;
        bool prefix;
    } kChoices[] = {{turn_titles::kRoll, false},
                    {turn_titles::kBuy, true},
                    {turn_titles::kEndTurn, false},
                    {turn_titles::kPass, false}};
    const auto buttons = VisibleButtons(scene.Root());
    // The choices form the outer loop, so their order decides and not the buttons' place in the
    // tree: if both buy and end turn can be pressed, buy wins.
    for (const auto& choice : kChoices) {
        for (const auto& b : buttons) {
            if (!(choice.prefix ? b.title.starts_with(choice.title) : b.title == choice.title)) continue;
            if (!b.button || !b.button->Interactable()) continue;
            const ui::Vec2 at = Centre(*b.node);
            if (scene.HitTest(at) != b.node) continue;
            scene.PointerDown(at);
            scene.PointerUp(at);
            // After a tap at 10.0 the next one comes at 10.25 at the earliest. With nothing to
            // press autoNext_ is left alone, and the next waiting call looks again.
            autoNext_ = appTime + 0.25;
            return;
        }
    }
}

}  // namespace automation

}  // namespace app
