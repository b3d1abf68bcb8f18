/*
 * Keeps a tree of nodes in which a parent owns its children, and works out where they stand.
 * Property setters other than SetRect leave early when nothing changes; otherwise they store the
 * value and mark the scene changed, calling BumpGeometry first if placement depends on it. Refresh
 * does the placing later, when a rectangle, scale or point is asked for, and brings the parent up
 * to date before the node. The scene is read from the root, so a node reaches it by climbing its
 * parents.
 */
#include "ui/Node.h"

#include <algorithm>
#include <cassert>

#include "ui/Scene.h"

namespace ui {

Node::Node(std::string name) : name_(std::move(name)), life_(std::make_shared<char>(0)) {}

// The scene hears of a node after its descendants, because each child's destructor finishes inside
// the loop. A child still climbs through this node to find the scene.
Node::~Node() {
    // Handles read absent from here on, also while the subtree goes.
    life_.reset();
    Scene* scene = GetScene();
    // Children go first, while this node (their parent) is still whole.
    while (!children_.empty()) children_.pop_back();
    if (scene) scene->OnNodeDestroyed(this);
}

Scene* Node::GetScene() const {
    const Node* n = this;
    while (n->parent_) n = n->parent_;
    return n->scene_;
}

Node* Node::AddChild(std::unique_ptr<Node> child) {
    return InsertChild(children_.size(), std::move(child));
}

Node* Node::InsertChild(size_t index, std::unique_ptr<Node> child) {
    if (!child) return nullptr;
    // The child must be the root of a detached tree: neither owned by another parent nor a scene's
    // own root.
    assert(!child->parent_ && !child->scene_);
    Node* raw = child.get();
    raw->parent_ = this;
    // An index past the end appends: 9 among three children becomes 3.
    index = std::min(index, children_.size());
    children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(index), std::move(child));
    BumpGeometry();
    raw->MarkChanged();
    return raw;
}

int Node::SiblingIndex() const {
    if (!parent_) return -1;
    auto& sib = parent_->children_;
    for (size_t i = 0; i < sib.size(); ++i)
        if (sib[i].get() == this) return static_cast<int>(i);
    return -1;
}

// A node counts as its own ancestor, which is how SetParent also refuses to put a node under
// itself.
bool Node::IsAncestorOf(const Node* other) const {
    for (const Node* n = other; n; n = n->parent_)
        if (n == this) return true;
    return false;
}

// Moves the node with its subtree to the end of the new parent's children. A descendant is refused
// as parent, since that would close a cycle.
void Node::SetParent(Node* parent) {
    // Only a node owned by a parent can move (the caller owns a detached node).
    if (!parent || !parent_ || parent == parent_ || IsAncestorOf(parent)) return;
    auto& sib = parent_->children_;
    auto it = std::find_if(sib.begin(), sib.end(), [this](auto& c) { return c.get() == this; });
    assert(it != sib.end());
    // Ownership is taken out of the slot first; erasing a slot that still held the node would
    // destroy it.
    std::unique_ptr<Node> self = std::move(*it);
    sib.erase(it);
    parent_ = nullptr;
    Vec2 before = RectSize();
    parent->AddChild(std::move(self));
    if (before.x != RectSize().x || before.y != RectSize().y) NotifyRectChanged();
}

// ---- placement

namespace {
bool SameSize(Vec2 a, Vec2 b) {
    return a.x == b.x && a.y == b.y;
}
}  // namespace

void Node::SetAnchors(Vec2 min, Vec2 max) {
    if (SameSize(min, anchorMin_) && SameSize(max, anchorMax_)) return;
    // The old size must be read before the anchors change. BumpGeometry then comes before the
    // second reading, which would otherwise return the cached size.
    Vec2 before = RectSize();
    anchorMin_ = min;
    anchorMax_ = max;
    BumpGeometry();
    MarkChanged();
    if (!SameSize(before, RectSize())) NotifyRectChanged();
}

// The pivot shifts the rectangle but does not enter its width or height, so no size notice is
// needed.
void Node::SetPivot(Vec2 pivot) {
    if (SameSize(pivot, pivot_)) return;
    pivot_ = pivot;
    BumpGeometry();
    MarkChanged();
}

void Node::SetPosition(Vec2 position) {
    if (position.x == position_.x && position.y == position_.y) return;
    position_ = position;
    BumpGeometry();
    MarkChanged();
}

void Node::SetSize(Vec2 size) {
    if (SameSize(size, size_)) return;
    Vec2 before = RectSize();
    size_ = size;
    BumpGeometry();
    MarkChanged();
    if (!SameSize(before, RectSize())) NotifyRectChanged();
}

void Node::SetScale(Vec2 scale) {
    if (scale.x == scale_.x && scale.y == scale_.y) return;
    scale_ = scale;
    BumpGeometry();
    MarkChanged();
}

void Node::SetContentTransform(float scale, Vec2 offset) {
    assert(scale > 0);
    // Still refuses the value where assert is compiled out; written this way it also catches NaN.
    if (!(scale > 0)) return;
    if (scale == contentScale_ && offset == contentOffset_) return;
    contentScale_ = scale;
    contentOffset_ = offset;
    BumpGeometry();
    MarkChanged();
}

void Node::SetContentRasterScale(float scale) {
    // Negative values and NaN become 0, which means no raster scale of its own: Refresh then hands
    // the node's factor to the children unchanged.
    if (!(scale >= 0)) scale = 0;
    if (scale == contentRaster_) return;
    contentRaster_ = scale;
    BumpGeometry();
    MarkChanged();
}

float Node::RasterFactor() const {
    Refresh();
    return cache_.raster;
}

void Node::SetClipChildren(bool clip) {
    if (clip == clipChildren_) return;
    clipChildren_ = clip;
    MarkChanged();
}

// With anchors and pivot at zero, x and y are the top-left corner in the parent's units, and the
// size no longer follows the parent.
void Node::SetRect(float x, float y, float w, float h) {
    Vec2 before = RectSize();
    anchorMin_ = anchorMax_ = pivot_ = Vec2{0, 0};
    position_ = {x, y};
    size_ = {w, h};
    BumpGeometry();
    MarkChanged();
    if (!SameSize(before, RectSize())) NotifyRectChanged();
}

void Node::MarkChanged() const {
    if (Scene* scene = GetScene()) scene->MarkChanged();
}

void Node::SetActive(bool active) {
    if (active == active_) return;
    active_ = active;
    MarkChanged();
}

void Node::NotifyRectChanged() {
    OnRectChanged();
}

void Node::Refresh() const {
    // The climb through the parents stops at the first one whose cache is current.
    if (cache_.epoch == epoch_) return;
    // 1. The parent's rectangle (a root has none: it is placed in screen pixels from (0, 0)).
    //    The parent's content transform applies to its children's placement, not to their layout.
    Vec2 parentSize{0, 0}, parentOrigin{0, 0}, parentScale{1, 1};
    float raster = 1;
    if (parent_) {
        parent_->Refresh();
        parentSize = {parent_->cache_.local.w, parent_->cache_.local.h};
        parentOrigin = parent_->cache_.childOrigin;
        parentScale = parent_->cache_.childScale;
        raster = parent_->cache_.childRaster;
    }
    // 2. The local rectangle: the anchored span plus the size, placed so that the pivot sits at the
    //    anchor reference point (between the anchors, as the pivot lies in the rect) plus position.
    float w = (anchorMax_.x - anchorMin_.x) * parentSize.x + size_.x;
    float h = (anchorMax_.y - anchorMin_.y) * parentSize.y + size_.y;
    float refX = (anchorMin_.x + (anchorMax_.x - anchorMin_.x) * pivot_.x) * parentSize.x;
    float refY = (anchorMin_.y + (anchorMax_.y - anchorMin_.y) * pivot_.y) * parentSize.y;
    float px = refX + position_.x;  // the pivot in the parent's units
    float py = refY + position_.y;
    // With a parent 300 wide, anchors 0 and 1, pivot 0.5, size -20 and position 0, w is 280 and
    // refX 150, so x is 150 - 140 = 10: a margin of 10 on both sides.
    cache_.local = {px - pivot_.x * w, py - pivot_.y * h, w, h};
    // 3. World transform: the node's scale applies about its pivot, then the parent's transform.
    float pivX = pivot_.x * w, pivY = pivot_.y * h;
    // The pivot point stays put under scaling. For w 100, pivot 0.5, px 50 and scale 2 in an
    // unscaled parent at 0, the origin is 50 - 100 = -50, and the centre is still at 50.
    cache_.origin = {parentOrigin.x + parentScale.x * (px - pivX * scale_.x),
                     parentOrigin.y + parentScale.y * (py - pivY * scale_.y)};
    cache_.scale = {parentScale.x * scale_.x, parentScale.y * scale_.y};
    // 4. What the children see.
    cache_.childOrigin = {cache_.origin.x + cache_.scale.x * contentOffset_.x,
                          cache_.origin.y + cache_.scale.y * contentOffset_.y};
    cache_.childScale = {cache_.scale.x * contentScale_, cache_.scale.y * contentScale_};
    cache_.raster = raster;
    // Dividing by the content scale cancels it out of childScale * childRaster. Content scale 3
    // with raster scale 2 gives a factor of 2/3, and 3 * 2/3 is 2 again.
    cache_.childRaster =
        contentRaster_ > 0 && contentScale_ != 0 ? raster * contentRaster_ / contentScale_ : raster;
    cache_.epoch = epoch_;
}

RectF Node::LocalRect() const {
    Refresh();
    return cache_.local;
}

Vec2 Node::RectSize() const {
    Refresh();
    return {cache_.local.w, cache_.local.h};
}

RectF Node::WorldRect() const {
    Refresh();
    float w = cache_.local.w * cache_.scale.x, h = cache_.local.h * cache_.scale.y;
    float x = cache_.origin.x, y = cache_.origin.y;
    // A negative scale mirrors; the rectangle stays a proper one.
    if (w < 0) x += w, w = -w;
    if (h < 0) y += h, h = -h;
    return {x, y, w, h};
}

Vec2 Node::WorldScale() const {
    Refresh();
    return cache_.scale;
}

Vec2 Node::ToWorld(Vec2 local) const {
    Refresh();
    return {cache_.origin.x + local.x * cache_.scale.x, cache_.origin.y + local.y * cache_.scale.y};
}

Node::Placement Node::WorldPlacement() const {
    Refresh();
    return {cache_.origin, cache_.scale, {cache_.local.w, cache_.local.h}};
}

Vec2 Node::ToLocal(Vec2 world) const {
    Refresh();
    // A zero scale has no inverse; the tiny divisor avoids dividing by zero and sends points off
    // the origin very far away.
    float sx = cache_.scale.x != 0 ? cache_.scale.x : 1e-20f;
    float sy = cache_.scale.y != 0 ? cache_.scale.y : 1e-20f;
    return {(world.x - cache_.origin.x) / sx, (world.y - cache_.origin.y) / sy};
}

// A node waiting to be destroyed counts as inactive, and so does its subtree, although the objects
// still exist.
bool Node::ActiveInHierarchy() const {
    for (const Node* n = this; n; n = n->parent_)
        if (!n->active_ || n->pendingDestroy_) return false;
    return true;
}

void Node::SetLayer(int sortingOrder, bool hitTesting) {
    // hasLayer_ is tested too, so a first call takes effect even if its values equal the stored
    // ones.
    if (hasLayer_ && sortingOrder_ == sortingOrder && layerHitTesting_ == hitTesting) return;
    hasLayer_ = true;
    sortingOrder_ = sortingOrder;
    layerHitTesting_ = hitTesting;
    MarkChanged();
}

void Node::Draw(Canvas&) {}

void Node::Destroy() {
    if (pendingDestroy_) return;
    Scene* scene = GetScene();
    if (scene && this == &scene->Root()) return;  // the scene owns its root for its whole life
    // Set before queueing, so that a repeated call returns at the top and the node is not queued
    // twice.
    pendingDestroy_ = true;
    if (scene) {
        scene->QueueDestroy(this);
        scene->MarkChanged();
    }
}

void Node::DestroyAfter(double seconds) {
    Scene* scene = GetScene();
    if (!scene || this == &scene->Root()) return;
    // A delay of zero or less takes the path of Destroy, which makes the node inactive right away;
    // a positive delay leaves it active for now.
    if (seconds <= 0) {
        Destroy();
        return;
    }
    scene->QueueDestroyAfter(this, seconds);
}

}  // namespace ui
