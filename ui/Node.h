#pragma once
// The retained tree: a Node is a rectangle placed in its parent, owning its children and its
// behaviours. Kinds that draw (Image, Text, Mesh) derive from it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ui/Types.h"

namespace ui {

class Canvas;
class Node;
class Scene;

// A reference to a node that one does not own. It reads as absent once the node is destroyed.
template <class T>
class Handle {
  public:
    Handle() = default;
    Handle(T* node);  // defined below Node
    T* Get() const { return (ptr_ && !life_.expired()) ? ptr_ : nullptr; }
    T* operator->() const { return Get(); }
    explicit operator bool() const { return Get() != nullptr; }
    void Reset() {
        ptr_ = nullptr;
        life_.reset();
    }

  private:
    T* ptr_ = nullptr;
    std::weak_ptr<void> life_;
};

// Pointer events as behaviours receive them; positions are in screen pixels.
struct PointerEvent {
    Vec2 position;
};

// Something attached to a node that reacts to pointer events and to the passing of time.
class Behaviour {
  public:
    virtual ~Behaviour() = default;
    Node* GetNode() const { return node_; }

    virtual void OnPointerDown(const PointerEvent&) {}
    // `inside`: the release happened over the same node that got the press.
    virtual void OnPointerUp(const PointerEvent&, bool inside) { (void)inside; }
    virtual void OnPointerEnter() {}
    virtual void OnPointerExit() {}
    // A drag while pressed (text selection).
    virtual void OnPointerDrag(const PointerEvent&) {}
    // Once per frame, with the frame's duration in seconds on the unscaled clock.
    virtual void Update(double dt) { (void)dt; }
    // Whether this behaviour takes pointer presses; the node that gets a press is the nearest one,
    // from the hit graphic upwards, holding a behaviour that does.
    virtual bool HandlesPointer() const { return true; }

  private:
    friend class Node;
    Node* node_ = nullptr;
};

class Node {
  public:
    explicit Node(std::string name = "Node");
    virtual ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    const std::string& Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }

    // ---- tree
    Node* Parent() const { return parent_; }
    Scene* GetScene() const;
    const std::vector<std::unique_ptr<Node>>& Children() const { return children_; }
    // Makes a child of kind T and attaches it as the last (topmost) child.
    template <class T = Node, class... A>
    T* Add(A&&... args) {
        static_assert(std::is_base_of_v<Node, T>);
        auto child = std::make_unique<T>(std::forward<A>(args)...);
        T* raw = child.get();
        AddChild(std::move(child));
        return raw;
    }
    Node* AddChild(std::unique_ptr<Node> child);
    // Attaches a child at a given place among its siblings (0 = bottom-most); clamped to the end.
    Node* InsertChild(size_t index, std::unique_ptr<Node> child);
    // The index of this node among its parent's children, or -1 without a parent.
    int SiblingIndex() const;
    // Moves this node under another parent as its last child, keeping its local placement.
    void SetParent(Node* parent);

    // ---- placement, relative to the parent (y down). Anchors are fractions of the parent's
    // rectangle; with both anchors equal, `size` is the size and `position` places the pivot
    // relative to the anchor point. With stretched anchors, `size` is added to the anchored span
    // (0 = exactly the span) and `position` shifts the pivot as usual.
    Vec2 AnchorMin() const { return anchorMin_; }
    Vec2 AnchorMax() const { return anchorMax_; }
    Vec2 Pivot() const { return pivot_; }
    Vec2 Position() const { return position_; }
    Vec2 Size() const { return size_; }
    Vec2 Scale() const { return scale_; }
    void SetAnchors(Vec2 min, Vec2 max);
    void SetPivot(Vec2 pivot);
    void SetPosition(Vec2 position);
    void SetSize(Vec2 size);
    void SetScale(Vec2 scale);  // about the pivot
    // Pins anchors and pivot to the parent's top-left corner and places the node at (x, y), w by h.
    void SetRect(float x, float y, float w, float h);

    // The node's rectangle in its parent's units, before its own scale.
    RectF LocalRect() const;
    // Width and height in the node's own units.
    Vec2 RectSize() const;
    // The node's rectangle in screen pixels, after every scale on the way up.
    RectF WorldRect() const;
    // Screen pixels per unit of this node (the product of the scales on the way up, itself included).
    Vec2 WorldScale() const;
    // Maps a point in the node's own units (from its top-left corner) to screen pixels.
    Vec2 ToWorld(Vec2 local) const;
    Vec2 ToLocal(Vec2 world) const;
    // The whole world transform with the local size: equal values mean equal drawn geometry.
    struct Placement {
        Vec2 origin, scale, size;
        bool operator==(const Placement&) const = default;
    };
    Placement WorldPlacement() const;

    // ---- content transform: the children are laid out in the node's units as usual, then drawn
    // and hit-tested scaled by `scale` about the node's top-left corner and moved by `offset` (node
    // units); the node itself stays where it is. A view that zooms and pans its contents.
    void SetContentTransform(float scale, Vec2 offset);
    float ContentScale() const { return contentScale_; }
    Vec2 ContentOffset() const { return contentOffset_; }
    // Text among the children is rasterised as if the content scale were this one (0: the content
    // scale itself), so that a zoom that moves every frame scales the glyphs it has and rasterises
    // new ones only once it settles.
    void SetContentRasterScale(float scale);
    // Rasterised glyph pixels per screen pixel for text in this node (1 unless a content raster
    // scale on the way up says otherwise).
    float RasterFactor() const;
    // Children are drawn and hit-tested only inside the node's own rectangle.
    void SetClipChildren(bool clip);
    bool ClipsChildren() const { return clipChildren_; }

    // ---- visibility
    bool Active() const { return active_; }
    void SetActive(bool active);
    // Active itself and all the way up, and not waiting for removal.
    bool ActiveInHierarchy() const;

    // ---- layers: a node with a layer is drawn after every node of lower sorting order, whatever
    // the creation order, and hit-tested only when `hitTesting` is set (else taps pass through).
    void SetLayer(int sortingOrder, bool hitTesting);
    bool HasLayer() const { return hasLayer_; }
    int SortingOrder() const { return sortingOrder_; }
    bool LayerHitTesting() const { return layerHitTesting_; }

    // ---- behaviours
    template <class B, class... A>
    B* AddBehaviour(A&&... args) {
        static_assert(std::is_base_of_v<Behaviour, B>);
        auto b = std::make_unique<B>(std::forward<A>(args)...);
        B* raw = b.get();
        raw->node_ = this;
        behaviours_.push_back(std::move(b));
        return raw;
    }
    template <class B>
    B* Get() const {
        for (auto& b : behaviours_)
            if (auto* p = dynamic_cast<B*>(b.get())) return p;
        return nullptr;
    }
    const std::vector<std::unique_ptr<Behaviour>>& Behaviours() const { return behaviours_; }

    // ---- drawing and hit-testing, overridden by the kinds that draw
    virtual void Draw(Canvas& canvas);  // this node only, not its children
    // Whether a point (screen pixels) over this node stops there: only graphics are targets.
    virtual bool IsPointerTarget() const { return false; }

    // ---- removal: hidden at once, destroyed when the scene flushes (after the running handler,
    // before the next frame is drawn), or after a delay in seconds.
    void Destroy();
    void DestroyAfter(double seconds);
    bool PendingDestroy() const { return pendingDestroy_; }

    // Handles share this token; it dies with the node.
    const std::shared_ptr<void>& LifeToken() const { return life_; }

    // Moves on whenever any placement anywhere changes; cached world transforms and drawn
    // geometry compare against it.
    static uint64_t GeometryEpoch() { return epoch_; }

    // Tells the scene that what this node draws has changed, so the next frame is drawn. The kinds
    // that draw call it from their setters; a behaviour whose drawing changes calls it too.
    void MarkChanged() const;

  protected:
    // Called when the rectangle's size may have changed (layout caches invalidate here).
    virtual void OnRectChanged() {}

    // Call after a change that moves or resizes nodes (all caches of world geometry go stale).
    static void BumpGeometry() { ++epoch_; }

  private:
    friend class Scene;
    void NotifyRectChanged();
    // Recomputes the cached local rectangle and world transform when the epoch has moved on.
    void Refresh() const;
    bool IsAncestorOf(const Node* other) const;

    struct Cache {
        uint64_t epoch = 0;
        RectF local;
        Vec2 origin;       // screen position of the node's (0, 0)
        Vec2 scale{1, 1};  // screen pixels per node unit
        // The same for the children (after the content transform), and their raster factor.
        Vec2 childOrigin;
        Vec2 childScale{1, 1};
        float raster = 1;
        float childRaster = 1;
    };
    mutable Cache cache_;
    inline static uint64_t epoch_ = 1;

    std::string name_;
    Node* parent_ = nullptr;
    Scene* scene_ = nullptr;  // set on the root; children find it through their parents
    std::vector<std::unique_ptr<Node>> children_;
    std::vector<std::unique_ptr<Behaviour>> behaviours_;
    Vec2 anchorMin_{0, 0}, anchorMax_{0, 0}, pivot_{0, 0}, position_{0, 0}, size_{0, 0}, scale_{1, 1};
    float contentScale_ = 1;
    Vec2 contentOffset_{0, 0};
    float contentRaster_ = 0;
    bool clipChildren_ = false;
    bool active_ = true;
    bool hasLayer_ = false;
    int sortingOrder_ = 0;
    bool layerHitTesting_ = false;
    bool pendingDestroy_ = false;
    std::shared_ptr<void> life_;
};

template <class T>
Handle<T>::Handle(T* node) : ptr_(node) {
    if (node) life_ = node->LifeToken();
}

}  // namespace ui
