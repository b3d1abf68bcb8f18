#pragma once
// The scene owns the root node (the screen, one unit per pixel) and everything that concerns the
// tree as a whole: input dispatch, hit-testing through layers, focus, timed and deferred removal,
// the per-frame update of behaviours, and drawing.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/Node.h"

namespace ui {

class Canvas;
class Clipboard;
class TextField;

class Scene {
  public:
    Scene();
    ~Scene();

    // The root covers the screen: its size is the screen size in pixels, its scale 1.
    Node& Root() { return *root_; }
    void SetScreenSize(Vec2 pixels);
    Vec2 ScreenSize() const;

    // ---- input, in screen pixels (y down). Handlers run inside these calls; removal they ask for
    // waits until the call has returned.
    void PointerDown(Vec2 p);
    void PointerMove(Vec2 p);
    void PointerUp(Vec2 p);
    void PointerCancel();
    // The pointer has left the screen (a finger lifted on a touch screen): hover ends.
    void PointerLeave();
    void TextInput(std::string_view utf8);                       // committed text (typing, IME)
    void TextEditing(std::string_view composition, int cursor);  // IME composition in progress
    void KeyDown(Key key, KeyMods mods);

    // The topmost node that takes a press at p: the nearest ancestor-or-self of the topmost pointer
    // target holding a behaviour that handles pointers; null when the point hits nothing or only
    // graphics without one. Layers without hit-testing are skipped; hidden nodes never hit.
    Node* HitTest(Vec2 p) const;
    // The topmost pointer target (graphic) under p, whatever behaviours it has.
    Node* TargetAt(Vec2 p) const;

    // ---- focus (text fields)
    TextField* Focused() const;
    void SetFocus(TextField* field);  // null clears focus
    // Told whenever text input starts or stops (the platform shows or hides its keyboard / IME).
    std::function<void(bool active, Keyboard keyboard, RectF area)> onTextInput;

    Clipboard* GetClipboard() const { return clipboard_; }
    void SetClipboard(Clipboard* clipboard) { clipboard_ = clipboard; }

    // ---- time: advances timed removals and runs every active behaviour's Update, then flushes
    // removals. `dt` in seconds.
    void Update(double dt);
    double Time() const { return time_; }
    // Destroys the nodes whose removal is due. Called by Update and Draw; safe to call any time
    // outside an event handler.
    void FlushRemovals();

    // Draws the whole tree: layers by sorting order, then creation order within each.
    void Draw(Canvas& canvas);
    // Whether anything drawn has changed since the last Draw (a node added, removed, moved, shown,
    // hidden or recoloured, a text or mesh changed, a caret blinked). A frame that changes nothing
    // need not be drawn again.
    bool NeedsDraw() const { return changed_; }
    // Asks for the next frame to be drawn; nodes call it through Node::MarkChanged.
    void MarkChanged() { changed_ = true; }
    // How many times Draw has run.
    uint64_t DrawCount() const { return drawCount_; }

    // Bookkeeping used by Node.
    void QueueDestroy(Node* node);
    void QueueDestroyAfter(Node* node, double seconds);
    void OnNodeDestroyed(Node* node);

  private:
    struct Timed {
        Handle<Node> node;
        double due;
    };
    // A node with a layer (or the root) and the part of its subtree that is not in a nested layer.
    struct Group {
        Node* node;
        int order;
        size_t seq;
    };
    void CollectGroups(Node* node, std::vector<Group>& out) const;
    void SortGroups(std::vector<Group>& groups) const;
    void DrawGroup(Node* node, Canvas& canvas, bool top);
    Node* TargetIn(Node* node, Vec2 p, bool top) const;
    void CollectBehaviours(Node* node);
    void UpdateHover(Vec2 p);
    void EndDispatch();
    struct DispatchScope;

    mutable std::vector<Group> hitGroups_;  // scratch lists, reused every frame
    std::vector<Group> drawGroups_;
    std::vector<Behaviour*> updateList_;
    std::vector<Handle<Node>> flushing_;
    bool tearingDown_ = false;
    std::unique_ptr<Node> root_;
    std::vector<Handle<Node>> destroyQueue_;
    std::vector<Timed> timed_;
    Handle<Node> pressed_;
    Handle<Node> hovered_;
    Handle<Node> focusedNode_;
    TextField* focused_ = nullptr;
    Clipboard* clipboard_ = nullptr;
    double time_ = 0;
    int dispatchDepth_ = 0;
    bool changed_ = true;
    uint64_t drawCount_ = 0;
};

}  // namespace ui
