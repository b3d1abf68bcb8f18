#pragma once
// Automation of the client for end-to-end checks and for looking at a screen: the dump of the node
// tree, the lookups of buttons and labels, and the step scripts of `velmora --script`.
//
// Script steps, one a line ('#' starts a comment line):
//   frames N          run N frames
//   wait SECONDS      run frames until that much app time has passed
//   tap TEXT          tap the button titled TEXT at its centre (retried for up to 10 s of frames)
//   tapat X Y         tap at a point in design units of the stage
//   type TEXT         type into the focused field
//   key return|backspace
//   shot FILE.png     save the last rendered frame
//   dump FILE.json    write the node tree
//   waitfor SECONDS TEXT   run frames until a visible label reads TEXT (a trailing * matches any
//                     ending); fails when the time runs out
//   waitfile SECONDS FILE  run frames until FILE exists (a test driver's signal); fails on time-out
//   touch FILE        create FILE (a signal to a test driver)
//   autoplay on|off   while the script waits, play the own turns: roll, buy what is offered, end
//                     the turn, withdraw from auctions; dialogs are left alone
//   quit
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ui/Types.h"

namespace app {
class App;
}  // namespace app
namespace ui {
class Button;
class Node;
class Scene;
class Text;
class TextField;
}  // namespace ui

namespace app::automation {

using Json = nlohmann::ordered_json;

// The node's rectangle in design units of the stage.
ui::RectF DesignRect(const ui::Node& node, const ui::Node& stage);
// The effective layer: the sorting order of the nearest ancestor-or-self with a layer (0 without).
int LayerOf(const ui::Node& node);

// A button's title: the logical text of its first label.
std::string ButtonTitle(const ui::Node& node);
struct FoundButton {
    ui::Node* node = nullptr;
    ui::Button* button = nullptr;
    std::string title;
};
// Visible buttons under `root`, in drawing order (creation order; later ones draw on top).
std::vector<FoundButton> VisibleButtons(ui::Node& root);
// The visible button titled `title` that a tap at its centre reaches, else the last visible one of
// that title, else none.
std::optional<FoundButton> FindButton(ui::Scene& scene, const std::string& title);
// The world centre of a node's rectangle.
ui::Vec2 Centre(const ui::Node& node);
// Visible labels under `root`, in drawing order.
std::vector<ui::Text*> VisibleLabels(ui::Node& root);
// The visible text field whose placeholder reads `placeholder`.
ui::TextField* FindField(ui::Node& root, const std::string& placeholder);

// The tree under the scene's root: for each visible node its kind, name, rectangle in design units
// on the stage, colour, logical text, the font size best fit chose, whether it is interactable
// (buttons) and its layer; children nested.
Json Dump(ui::Scene& scene, const ui::Node& stage);
bool WriteDump(ui::Scene& scene, const ui::Node& stage, const std::string& path, std::string* error);

class Script {
  public:
    enum class Status { Running, Quit, Failed };

    // Parses the steps; none, with a reason, when a line is not a step.
    static std::optional<Script> Parse(const std::string& text, std::string* error);
    static std::optional<Script> Load(const std::string& path, std::string* error);

    // Runs once per frame before the scene updates, as far as the steps go without waiting.
    Status Step(App& app, ui::Scene& scene, double appTime);
    const std::string& Error() const { return error_; }
    // Whether every step has run.
    bool Finished() const { return index_ >= lines_.size(); }

    // Saves the last rendered frame; set by the host.
    std::function<bool(const std::string& path)> screenshot;

  private:
    enum class Kind {
        Frames,
        Wait,
        Tap,
        TapAt,
        Type,
        Key,
        Shot,
        Dump,
        WaitFor,
        WaitFile,
        Touch,
        Autoplay,
        Quit
    };
    struct Line {
        Kind kind;
        std::string text;
        double a = 0, b = 0;
        int number = 0;
    };
    Status Fail(const Line& line, const std::string& why);
    void Autoplay(App& app, ui::Scene& scene, double appTime);
    std::vector<Line> lines_;
    size_t index_ = 0;
    bool started_ = false;  // the current step has begun waiting
    double until_ = 0;
    int framesLeft_ = 0;
    ui::Vec2 pressAt_{};
    std::string error_;
    bool autoplay_ = false;
    double autoNext_ = 0;
};

// Whether a visible label reads `text` (a trailing '*' matches any ending).
bool HasVisibleText(ui::Scene& scene, const std::string& text);

}  // namespace app::automation
