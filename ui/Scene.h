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
class ClipCanvas;
class Clipboard;
class Gesture;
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
    // Fingers of a touch screen, `id` naming one from its press to its release. The first finger
    // down is the pointer, as above (once it lifts, the next finger down is); it and the fingers
    // that join it also go to the gesture whose area the first one landed on (a finger that lands
    // elsewhere goes to no gesture). A gesture
    // that takes the fingers over cancels the pointer's press. The mouse's button goes to gestures
    // as a finger would.
    void FingerDown(int64_t id, Vec2 p);
    void FingerMove(int64_t id, Vec2 p);
    void FingerUp(int64_t id, Vec2 p);
    // The mouse wheel at p, to the gesture whose area is there; `steps` up are positive.
    void Wheel(Vec2 p, float steps, KeyMods mods);
    // Ends the gestures of the fingers that are down (the screen turned under them): those fingers
    // move nothing more until they lift. Setting another screen size does it.
    void EndGestures();
    // The gesture of the topmost area at p (through layers, as hit-testing goes), or null.
    std::shared_ptr<Gesture> GestureAt(Vec2 p) const;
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
    // A finger (or the mouse's button) from its press to its release.
    struct Touch {
        bool mouse = false;
        int64_t id = 0;
        int serial = 0;        // the number its gesture knows it by
        bool pointer = false;  // the first one down: it drives the pointer
        Vec2 at;
        std::shared_ptr<Gesture> gesture;
    };
    Touch* FindTouch(bool mouse, int64_t id);
    void BeginTouch(bool mouse, int64_t id, Vec2 p);
    void MoveTouch(Touch& touch, Vec2 p);
    void EndTouch(bool mouse, int64_t id, Vec2 p);
    // The pointer's press, drag and release, whatever drives the pointer.
    void Press(Vec2 p);
    void Drag(Vec2 p);
    void Release(Vec2 p);
    // A gesture took the fingers over: the press ends as if the pointer had slid off.
    void CancelPress();
    void CollectGroups(Node* node, std::vector<Group>& out) const;
    void SortGroups(std::vector<Group>& groups) const;
    void DrawGroup(Node* node, ClipCanvas& canvas, bool top);
    // Whether p lies inside the rectangles of the clipping nodes from `node` up.
    static bool InsideClips(const Node* node, Vec2 p);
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
    std::vector<Touch> touches_;
    int nextTouch_ = 1;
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
