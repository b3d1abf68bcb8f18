#include "ui/Scene.h"

#include <algorithm>

#include "ui/Canvas.h"
#include "ui/ClipCanvas.h"
#include "ui/Gesture.h"
#include "ui/TextField.h"

namespace ui {

// Input calls and updates run their handlers inside one of these; removals wait until the
// outermost one has ended.
struct Scene::DispatchScope {
    explicit DispatchScope(Scene& s) : scene(s) { ++scene.dispatchDepth_; }
    ~DispatchScope() {
        if (--scene.dispatchDepth_ == 0) scene.FlushRemovals();
    }
    Scene& scene;
};

Scene::Scene() : root_(std::make_unique<Node>("Root")) {
    root_->scene_ = this;
}

Scene::~Scene() {
    tearingDown_ = true;
    focused_ = nullptr;
    root_.reset();
}

void Scene::SetScreenSize(Vec2 pixels) {
    if (pixels == root_->Size()) return;
    // What the fingers were doing no longer matches the screen under them.
    EndGestures();
    root_->SetSize(pixels);
}

Vec2 Scene::ScreenSize() const {
    return root_->Size();
}

// ---- pointer input

namespace {
template <class F>
void ForEachBehaviour(Node* node, F&& f) {
    // By index: a handler may add behaviours; nodes are never freed while handlers run.
    for (size_t i = 0; i < node->Behaviours().size(); ++i) f(*node->Behaviours()[i]);
}
}  // namespace

void Scene::UpdateHover(Vec2 p) {
    Node* now = HitTest(p);
    Node* old = hovered_.Get();
    if (now == old) return;
    hovered_ = now;
    if (old && old->ActiveInHierarchy()) ForEachBehaviour(old, [](Behaviour& b) { b.OnPointerExit(); });
    if (now) ForEachBehaviour(now, [](Behaviour& b) { b.OnPointerEnter(); });
}

void Scene::Press(Vec2 p) {
    UpdateHover(p);
    Node* hit = HitTest(p);
    // A tap anywhere but on the field being edited ends the editing.
    if (TextField* f = Focused(); f && f->GetNode() != hit) SetFocus(nullptr);
    pressed_ = hit;
    if (!hit) return;
    PointerEvent ev{p};
    ForEachBehaviour(hit, [&](Behaviour& b) { b.OnPointerDown(ev); });
}

void Scene::Drag(Vec2 p) {
    UpdateHover(p);
    Node* pressed = pressed_.Get();
    if (!pressed || !pressed->ActiveInHierarchy()) return;
    PointerEvent ev{p};
    ForEachBehaviour(pressed, [&](Behaviour& b) { b.OnPointerDrag(ev); });
}

void Scene::Release(Vec2 p) {
    UpdateHover(p);
    Node* pressed = pressed_.Get();
    pressed_.Reset();
    if (!pressed || !pressed->ActiveInHierarchy()) return;
    bool inside = HitTest(p) == pressed;
    PointerEvent ev{p};
    ForEachBehaviour(pressed, [&](Behaviour& b) { b.OnPointerUp(ev, inside); });
}

void Scene::CancelPress() {
    Node* pressed = pressed_.Get();
    pressed_.Reset();
    if (!pressed || !pressed->ActiveInHierarchy()) return;
    PointerEvent ev{};
    ForEachBehaviour(pressed, [&](Behaviour& b) { b.OnPointerUp(ev, false); });
}

void Scene::PointerDown(Vec2 p) {
    DispatchScope scope(*this);
    BeginTouch(true, 0, p);
}

void Scene::PointerMove(Vec2 p) {
    DispatchScope scope(*this);
    if (Touch* t = FindTouch(true, 0))
        MoveTouch(*t, p);
    else
        Drag(p);  // hover
}

void Scene::PointerUp(Vec2 p) {
    DispatchScope scope(*this);
    if (FindTouch(true, 0))
        EndTouch(true, 0, p);
    else
        Release(p);
}

// ---- fingers and gestures

Scene::Touch* Scene::FindTouch(bool mouse, int64_t id) {
    for (Touch& t : touches_)
        if (t.mouse == mouse && t.id == id) return &t;
    return nullptr;
}

std::shared_ptr<Gesture> Scene::GestureAt(Vec2 p) const {
    for (Node* n = TargetAt(p); n; n = n->parent_)
        if (auto* area = n->Get<GestureArea>()) return area->GetGesture();
    return nullptr;
}

void Scene::BeginTouch(bool mouse, int64_t id, Vec2 p) {
    // The same finger pressed again without a release (a lost event): the old press ends first.
    if (FindTouch(mouse, id)) EndTouch(mouse, id, p);
    // The pointer is the first finger down, or the next one after it lifted.
    const bool pointer =
        std::none_of(touches_.begin(), touches_.end(), [](const Touch& t) { return t.pointer; });
    std::shared_ptr<Gesture> gesture = GestureAt(p);
    // Later fingers join the gesture of the fingers down, or none.
    if (!touches_.empty() && gesture != touches_.front().gesture) gesture = nullptr;
    touches_.push_back({mouse, id, nextTouch_++, pointer, p, gesture});
    const int serial = touches_.back().serial;
    if (pointer) Press(p);
    if (gesture && gesture->FingerDown(serial, p)) CancelPress();
}

void Scene::MoveTouch(Touch& touch, Vec2 p) {
    touch.at = p;
    // Copies: a handler may press or lift fingers.
    const bool pointer = touch.pointer;
    const int serial = touch.serial;
    std::shared_ptr<Gesture> gesture = touch.gesture;
    if (pointer) Drag(p);
    if (gesture && gesture->FingerMove(serial, p)) CancelPress();
}

void Scene::EndTouch(bool mouse, int64_t id, Vec2 p) {
    Touch* t = FindTouch(mouse, id);
    if (!t) return;
    Touch ended = std::move(*t);
    touches_.erase(touches_.begin() + (t - touches_.data()));
    if (ended.pointer) Release(p);
    if (ended.gesture) ended.gesture->FingerUp(ended.serial, p);
}

void Scene::FingerDown(int64_t id, Vec2 p) {
    DispatchScope scope(*this);
    BeginTouch(false, id, p);
}

void Scene::FingerMove(int64_t id, Vec2 p) {
    DispatchScope scope(*this);
    if (Touch* t = FindTouch(false, id)) MoveTouch(*t, p);
}

void Scene::FingerUp(int64_t id, Vec2 p) {
    DispatchScope scope(*this);
    Touch* t = FindTouch(false, id);
    if (!t) return;
    const bool pointer = t->pointer;
    EndTouch(false, id, p);
    // A lifted finger hovers over nothing: a button drops its highlight.
    if (pointer) PointerLeave();
}

void Scene::Wheel(Vec2 p, float steps, KeyMods mods) {
    DispatchScope scope(*this);
    if (std::shared_ptr<Gesture> gesture = GestureAt(p)) gesture->Wheel(p, steps, mods);
}

void Scene::EndGestures() {
    DispatchScope scope(*this);
    std::vector<std::shared_ptr<Gesture>> ended;
    for (const Touch& t : touches_)
        if (t.gesture && std::find(ended.begin(), ended.end(), t.gesture) == ended.end())
            ended.push_back(t.gesture);
    for (auto& g : ended) g->Cancel();
}

void Scene::PointerCancel() {
    DispatchScope scope(*this);
    CancelPress();
    // Every finger ends where it was; its gesture is told it ended, then that it lifted.
    EndGestures();
    std::vector<Touch> ended;
    std::swap(ended, touches_);
    for (Touch& t : ended)
        if (t.gesture) t.gesture->FingerUp(t.serial, t.at);
    PointerLeave();
}

void Scene::PointerLeave() {
    DispatchScope scope(*this);
    Node* old = hovered_.Get();
    hovered_.Reset();
    if (old && old->ActiveInHierarchy()) ForEachBehaviour(old, [](Behaviour& b) { b.OnPointerExit(); });
}

// ---- keyboard and text input go to the focused field

void Scene::TextInput(std::string_view utf8) {
    DispatchScope scope(*this);
    if (TextField* f = Focused()) f->InsertText(utf8);
}

void Scene::TextEditing(std::string_view composition, int cursor) {
    DispatchScope scope(*this);
    if (TextField* f = Focused()) f->SetComposition(composition, cursor);
}

void Scene::KeyDown(Key key, KeyMods mods) {
    DispatchScope scope(*this);
    if (TextField* f = Focused()) f->HandleKey(key, mods);
}

// ---- layers and hit-testing

void Scene::CollectGroups(Node* node, std::vector<Group>& out) const {
    if (!node->active_ || node->pendingDestroy_) return;
    if (node == root_.get() || node->hasLayer_)
        out.push_back({node, node->hasLayer_ ? node->sortingOrder_ : 0, out.size()});
    for (auto& c : node->children_) CollectGroups(c.get(), out);
}

void Scene::SortGroups(std::vector<Group>& g) const {
    // Insertion sort: stable, in place, and the list is a handful of layers long.
    for (size_t i = 1; i < g.size(); ++i) {
        Group cur = g[i];
        size_t j = i;
        while (j > 0 && g[j - 1].order > cur.order) {
            g[j] = g[j - 1];
            --j;
        }
        g[j] = cur;
    }
}

namespace {
bool Covers(const Node* node, Vec2 p) {
    Vec2 l = node->ToLocal(p);
    Vec2 s = node->RectSize();
    return l.x >= 0 && l.y >= 0 && l.x < s.x && l.y < s.y;
}
}  // namespace

bool Scene::InsideClips(const Node* node, Vec2 p) {
    for (const Node* n = node; n; n = n->parent_)
        if (n->clipChildren_ && !Covers(n, p)) return false;
    return true;
}

Node* Scene::TargetIn(Node* node, Vec2 p, bool top) const {
    if (!node->active_ || node->pendingDestroy_) return nullptr;
    if (!top && node->hasLayer_) return nullptr;  // its own group
    // A clipping node's children are only where it is.
    if (!node->clipChildren_ || Covers(node, p))
        for (size_t i = node->children_.size(); i-- > 0;)
            if (Node* hit = TargetIn(node->children_[i].get(), p, false)) return hit;
    if (node->IsPointerTarget() && Covers(node, p)) return node;
    return nullptr;
}

Node* Scene::TargetAt(Vec2 p) const {
    hitGroups_.clear();
    CollectGroups(root_.get(), hitGroups_);
    SortGroups(hitGroups_);
    for (size_t i = hitGroups_.size(); i-- > 0;) {
        Node* g = hitGroups_[i].node;
        if (g != root_.get() && !g->layerHitTesting_) continue;  // taps pass through this layer
        if (!InsideClips(g->parent_, p)) continue;
        if (Node* hit = TargetIn(g, p, true)) return hit;
    }
    return nullptr;
}

Node* Scene::HitTest(Vec2 p) const {
    for (Node* n = TargetAt(p); n; n = n->parent_)
        for (auto& b : n->behaviours_)
            if (b->HandlesPointer()) return n;
    return nullptr;
}

// ---- focus

TextField* Scene::Focused() const {
    return focusedNode_ ? focused_ : nullptr;
}

void Scene::SetFocus(TextField* field) {
    if (field && (!field->GetNode() || field->GetNode()->GetScene() != this)) return;
    if (field == Focused()) return;
    DispatchScope scope(*this);
    TextField* old = Focused();
    focused_ = field;
    focusedNode_ = field ? field->GetNode() : nullptr;
    MarkChanged();  // a caret comes or goes
    if (old) old->OnFocusChanged(false);
    if (Focused() != field) return;  // the old field's end-of-edit handler moved the focus itself
    if (field) field->OnFocusChanged(true);
    if (Focused() != field) return;
    if (onTextInput) {
        if (field)
            onTextInput(true, field->GetKeyboard(), field->GetNode()->WorldRect());
        else
            onTextInput(false, Keyboard::Default, RectF{});
    }
}

// ---- time and removal

void Scene::Update(double dt) {
    DispatchScope scope(*this);
    if (dt < 0) dt = 0;
    time_ += dt;
    // 1. Timed removals that are due are hidden now and go with the flush below.
    for (size_t i = 0; i < timed_.size();) {
        Node* n = timed_[i].node.Get();
        if (!n || timed_[i].due <= time_) {
            if (n) n->Destroy();
            timed_[i] = std::move(timed_.back());
            timed_.pop_back();
        } else {
            ++i;
        }
    }
    // 2. Every behaviour of an active node, on a snapshot so that handlers may build and remove.
    updateList_.clear();
    CollectBehaviours(root_.get());
    for (size_t i = 0; i < updateList_.size(); ++i) {
        Behaviour* b = updateList_[i];
        if (b->GetNode()->ActiveInHierarchy()) b->Update(dt);
    }
}

void Scene::CollectBehaviours(Node* node) {
    if (!node->active_ || node->pendingDestroy_) return;
    for (auto& b : node->behaviours_) updateList_.push_back(b.get());
    for (auto& c : node->children_) CollectBehaviours(c.get());
}

void Scene::QueueDestroy(Node* node) {
    if (node) destroyQueue_.push_back(node);
}

void Scene::QueueDestroyAfter(Node* node, double seconds) {
    if (node) timed_.push_back({node, time_ + seconds});
}

void Scene::FlushRemovals() {
    if (dispatchDepth_ > 0) return;
    // Destructors may ask for more removals; keep going until none is left.
    ++dispatchDepth_;
    while (!destroyQueue_.empty()) {
        flushing_.clear();
        std::swap(flushing_, destroyQueue_);
        for (auto& h : flushing_) {
            Node* n = h.Get();
            if (!n || !n->parent_) continue;  // gone with an ancestor, or detached (its owner decides)
            auto& sib = n->parent_->children_;
            auto it = std::find_if(sib.begin(), sib.end(), [n](auto& c) { return c.get() == n; });
            if (it == sib.end()) continue;
            std::unique_ptr<Node> doomed = std::move(*it);
            sib.erase(it);
            doomed.reset();
        }
    }
    flushing_.clear();
    --dispatchDepth_;
}

void Scene::OnNodeDestroyed(Node* node) {
    if (focused_ && focused_->GetNode() == node) {
        focused_ = nullptr;
        focusedNode_.Reset();
        if (!tearingDown_ && onTextInput) onTextInput(false, Keyboard::Default, RectF{});
    }
}

// ---- drawing

void Scene::DrawGroup(Node* node, ClipCanvas& canvas, bool top) {
    if (!node->active_ || node->pendingDestroy_) return;
    if (!top && node->hasLayer_) return;  // drawn with its own group
    node->Draw(canvas);
    if (node->children_.empty()) return;
    const std::optional<RectF> outer = canvas.Clip();
    if (node->clipChildren_) {
        const RectF own = node->WorldRect();
        canvas.SetClip(outer ? Intersect(*outer, own) : own);
    }
    for (size_t i = 0; i < node->children_.size(); ++i) DrawGroup(node->children_[i].get(), canvas, false);
    canvas.SetClip(outer);
}

void Scene::Draw(Canvas& canvas) {
    FlushRemovals();
    Vec2 size = canvas.Size();
    if (size.x > 0 && size.y > 0 && (size.x != ScreenSize().x || size.y != ScreenSize().y))
        SetScreenSize(size);
    // From here on, what changes asks for the next frame.
    changed_ = false;
    ++drawCount_;
    drawGroups_.clear();
    CollectGroups(root_.get(), drawGroups_);
    SortGroups(drawGroups_);
    ClipCanvas clipped(canvas);
    for (size_t i = 0; i < drawGroups_.size(); ++i) {
        // A layer inside a clipping node keeps to its rectangle too.
        Node* g = drawGroups_[i].node;
        std::optional<RectF> clip;
        for (const Node* n = g->parent_; n; n = n->parent_)
            if (n->clipChildren_) clip = clip ? Intersect(*clip, n->WorldRect()) : n->WorldRect();
        clipped.SetClip(clip);
        DrawGroup(g, clipped, true);
    }
}

}  // namespace ui
