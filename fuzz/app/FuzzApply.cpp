// Arbitrary bytes as the server's answer, through the request pipeline into Apply and Render on a
// headless App, then drawn. The first byte picks how the answer arrives.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/support/AppFixture.h"
#include "ui/Canvas.h"

using namespace testing_support;

namespace {

// Draws nowhere; drawing still lays out every text and fills every mesh.
class NullCanvas : public ui::Canvas {
  public:
    ui::Vec2 Size() const override { return {1080, 1920}; }
    void DrawTriangles(const ui::Bitmap*, std::span<const ui::Vertex>, std::span<const int>) override {}
};

AppFixture& Fixture() {
    static AppFixture* fixture = [] {
        auto* f = new AppFixture({.token = "fuzz"});
        f->http.Route("GET", "/api/me", Reply(AppFixture::HomeDocument()));
        f->Frames(3);
        f->http.ClearRoutes();
        return f;
    }();
    return *fixture;
}

// In room ROOM1, as its last answer left the client.
void InRoom(AppFixture& f) {
    f.ApplyState(std::string(R"({"room":{"id":"ROOM1","status":"playing"}})"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    AppFixture& f = Fixture();
    App& app = f.app();
    static NullCanvas canvas;
    const uint8_t how = data[0];
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);

    // Signed in, nothing in flight, no poll due unless this input asks for one.
    app.SignIn("fuzz");
    app.PollAt(1e9f);
    f.Frames(1);
    f.http.ClearRequests();

    static const int kStatuses[] = {200, 200, 201, 400, 401, 404, 409, 500};
    const int status = kStatuses[(how >> 2) & 7];
    f.http.Next(Reply(body, status));
    switch (how & 3) {
        case 0:  // the profile, as after a sign-up or from the results screen
            app.RefreshHome();
            break;
        case 1:  // the room poll
            InRoom(f);
            app.PollAt(0);
            break;
        case 2:  // a game action
            InRoom(f);
            app.Act("roll");
            break;
        case 3:  // a dialog is open when the answer comes, then its back button renders
            app.Modal("x");
            app.RefreshHome();
            break;
    }
    f.Frames(2);
    if (app.GetStage().overlay) app.CloseModal(), app.Render();
    f.scene->Draw(canvas);
    f.Frames(1);
    f.scene->Draw(canvas);
    return 0;
}
