#pragma once
// The application object: owns the session, the server address, the last state document, the
// interface roots and the theme, and builds every screen and dialog. Its methods live in files by
// concern: app/ (boot, requests, routing, frame loop, kit builders) and screens/ (screens, dialogs).
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Clock.h"
#include "ui/Bitmap.h"
#include "ui/Node.h"
#include "ui/Types.h"

namespace ui {
class Font;
class PanZoom;
class Scene;
class Text;
class TextField;
class Clipboard;
}  // namespace ui
namespace platform {
class HttpTransport;
class SettingsStore;
class Resources;
class Display;
}  // namespace platform

namespace app {

using Json = nlohmann::ordered_json;
using Action = std::function<void()>;
using OnDocument = std::function<void(const Json&)>;

// What the application reaches the outside world through; each piece can be replaced in tests.
struct Services {
    ui::Scene* scene = nullptr;
    platform::HttpTransport* http = nullptr;
    platform::SettingsStore* settings = nullptr;
    platform::Resources* resources = nullptr;
    platform::Clock* clock = nullptr;
    platform::Display* display = nullptr;
    ui::Clipboard* clipboard = nullptr;
    // The built-in development address, used without a stored server and without a config.
    std::string developmentAddress = "http://127.0.0.1:5080";
    // When not "", the server address for this run (velmora --server URL): nothing is stored.
    std::string serverOverride;
};

class RequestTask;
class BootTask;

// App is a behaviour attached to the scene's root object "Velmora"; its Update is the frame loop.
class App : public ui::Behaviour {
  public:
    // Creates an App under a new root node "Velmora" of the scene, which owns it; returns it.
    static App* Launch(const Services& services);
    explicit App(const Services& services);
    ~App() override;

    // The seats of a table; a player's colour is the seat's.
    static constexpr size_t kSeats = 4;

    // ---- the parts of the App's state, read by anyone through the const accessors below
    // Who the device is signed in as, and at which server. Written only by SignIn, SignOut and
    // UseServer, which keep the stored settings in step.
    struct Session {
        std::string token;     // "" when signed out
        std::string endpoint;  // the server's base address, without trailing slashes
    };
    // The last state document and what routing made of it (app/Routing.cpp).
    struct Documents {
        std::optional<Json> state;
        std::optional<Json> room;
        std::optional<Json> board;
        std::string screen = "home";
        std::string fingerprint;
        std::string roomId;
        std::chrono::system_clock::duration serverOffset{0};
    };
    // The look every screen is drawn with, made once at start-up.
    struct Theme {
        ui::Font* font = nullptr;
        std::shared_ptr<ui::Bitmap> hero;  // may be absent
        ui::Sprite rounded;
        ui::Color bg, panel, gold, ink, muted;
        std::array<std::string, kSeats> colors;
    };
    // The interface roots on the design surface, and what lives and goes with them.
    struct Stage {
        ui::Node* stage = nullptr;
        ui::Handle<ui::Node> page;
        ui::Handle<ui::Node> overlay;
        ui::Handle<ui::Node> modalRoot;
        // What the open modal does when a changed room arrives under it (the auction dialog follows
        // the bids); none for the others, whose screen catches up when they close. Goes with the modal.
        Action followRoom;
        ui::Handle<ui::Text> toast;
        ui::Handle<ui::Text> timer;
        // The board's pinch zoom, held across rebuilds of one room's game screen (`boardZoomRoom`);
        // another room or the game's end starts it over.
        std::shared_ptr<ui::PanZoom> boardZoom;
        std::string boardZoomRoom;
    };
    const Session& GetSession() const { return session_; }
    const Documents& GetDocuments() const { return docs_; }
    const Theme& GetTheme() const { return theme_; }
    const Stage& GetStage() const { return stage_; }
    // The setup dialogs' choices, kept while the client runs, and the tile of the open card.
    const std::string& Mode() const { return mode_; }
    int32_t Fee() const { return fee_; }
    int32_t Selected() const { return selected_; }
    // An exchange is in flight.
    bool Busy() const { return busy_; }

    // ---- the session (app/App.cpp)
    // Keeps the session the server gave and stores it.
    void SignIn(const std::string& token);
    // Forgets the session, here and in the store.
    void SignOut();
    // Another server: its base address is kept and stored, and the session, which belonged to the
    // old one, goes.
    void UseServer(std::string_view address);

    // ---- boot (app/Boot.cpp)
    std::shared_ptr<BootTask> Boot();

    // ---- requests (app/Requests.cpp)
    std::shared_ptr<RequestTask> Request(const std::string& method, const std::string& path,
                                         std::optional<Json> payload, OnDocument onDocument, bool announce);
    void Send(const std::string& path, Json payload, OnDocument onDocument);
    void Act(const std::string& action, std::optional<Json> extra = std::nullopt);
    void Leave();
    // The request path of the current room: "/api/rooms/" + its id as one path segment + `tail`.
    std::string RoomPath(const std::string& tail = "") const;

    // ---- state and routing (app/Routing.cpp)
    void Apply(const Json& s);
    void Render();
    void RefreshHome();
    void Clear();
    std::string UserId() const;
    static std::string S(const Json* t, const std::string& key);
    // A value's text form as S reads it: a text its characters, null nothing, a boolean "True" or
    // "False", a whole number its digits, anything else its compact JSON.
    static std::string TextOf(const Json& v);
    static int32_t I(const Json* t, const std::string& key);
    static bool B(const Json* t, const std::string& key);
    static std::string S(const std::optional<Json>& t, const std::string& key) {
        return S(t ? &*t : nullptr, key);
    }
    static int32_t I(const std::optional<Json>& t, const std::string& key) {
        return I(t ? &*t : nullptr, key);
    }
    static bool B(const std::optional<Json>& t, const std::string& key) { return B(t ? &*t : nullptr, key); }

    // ---- frame loop (app/FrameLoop.cpp)
    void Update(double dt) override;
    // The frame loop takes no taps: a tap on a plain panel (a modal's backdrop) stops there.
    bool HandlesPointer() const override { return false; }
    void Frame();   // one frame: fit, poll, countdown, resume tasks
    void Resume();  // back from the background
    // The next room poll goes at app time `appTime` (0: the next frame), and then every 1.5 s.
    void PollAt(double appTime);
    void FitStage();  // the stage to the screen, each frame and before the first is drawn

    // ---- the platform's back: a phone's back button, Escape on the desktop (app/Back.cpp)
    // Closes what is open, else does what the screen's own back or leave button does. True when
    // the platform may let the app go: a second back within 2 s on the home or sign-up screen.
    [[nodiscard]] bool Back();

    // ---- kit builders (app/Kit.cpp, app/Widgets.cpp, app/Overlays.cpp, app/Art.cpp)
    static ui::Color Hex(const std::string& s);
    ui::Node* Rect(const std::string& name, ui::Node* parent, float x, float y, float w, float h);
    ui::Node* Panel(ui::Node* parent, float x, float y, float w, float h, ui::Color color);
    ui::Text* Label(ui::Node* p, const std::string& value, float x, float y, float w, float h, int size,
                    ui::Color color, ui::Align align);
    ui::Sprite Rounded();
    void Button(ui::Node* p, const std::string& title, float x, float y, float w, float h, Action click,
                bool primary = false, bool enabled = true);
    ui::TextField* Input(ui::Node* p, float x, float y, float w, float h, const std::string& placeholder,
                         bool ltr);
    void Modal(const std::string& title);
    void CloseModal();
    void ModalBack();  // the modal's back button: close it, and the screen catches up
    void Toast(const std::string& message);
    void Header(const std::string& title, const std::string& subtitle);
    void Loading(float value, const std::string& message);
    void Art(ui::Node* p, float x, float y, float w, float h);
    // Replaces a label's text as Label sets it: shaped for display, logical text kept for lookups.
    static void SetLabelText(ui::Text* label, const std::string& value);

    // ---- sign-up and connection settings (screens/Welcome.cpp)
    void Welcome();
    void ConnectionDialog();

    // ---- home, daily gift, wallet, help (screens/Home.cpp)
    void Home();
    void DailyGift();
    void Wallet();
    void Help();
    static std::string Reason(const std::string& code);

    // ---- game setup dialogs (screens/Setup.cpp)
    void SoloDialog();
    void ModeDialog(bool matchmaking);
    void Match();
    void CreateDialog();
    void JoinDialog();

    // ---- lobby and results (screens/Lobby.cpp, screens/Results.cpp)
    void Lobby();
    void Results();

    // ---- game table (screens/Game.cpp, screens/Board.cpp, screens/Tile.cpp, screens/Dialogs.cpp)
    void Game();
    void DrawBoard(float x, float y, float size);
    void Dice(ui::Node* parent, float x, float y, int value);
    void Property(int index);
    void PropertyAct(const std::string& action);
    void Assets();
    void AuctionDialog();
    void TradeDialog();
    void TradeResponse(const Json& t);
    void Events();
    void GameMenu();
    void SurrenderDialog();
    // A typed amount: Persian or ASCII digits, optional sign and blanks, fitting 32 bits.
    static std::optional<int32_t> ParseAmount(const std::string& typed);

    // ---- plumbing
    const Services& GetServices() const { return services_; }
    ui::Scene& GetScene() const { return *services_.scene; }
    platform::UtcTime UtcNow() const;
    double AppTime() const;

  private:
    friend class RequestTask;
    friend class BootTask;
    void SetUp();        // the set-up steps on creation; the last starts Boot
    void PollRoom();     // the room's state every 1.5 s while in a room
    void CountDown();    // the turn's countdown label
    void ResumeTasks();  // the cooperative tasks, once per frame
    void BootAnswer(const Json& answer);
    void FitBands();  // the open modal's dimming over the screen's bands beside the stage

    Services services_;
    Session session_;
    Documents docs_;
    Theme theme_;
    Stage stage_;
    std::string mode_ = "quick";
    int32_t fee_ = 0;
    int32_t selected_ = -1;
    bool busy_ = false;
    float nextPoll_ = 0;
    ui::Node* root_ = nullptr;  // the root interface surface
    std::vector<std::shared_ptr<RequestTask>> tasks_;
    // The last POST that got no answer to go by (none came, or the server failed): its path,
    // body and Idempotency-Key. Sent again as it was, it goes with the same key, so that the
    // server does it at most once; any answer to go by forgets it.
    struct UnsettledPost {
        std::string path, body, key;
    };
    std::optional<UnsettledPost> unsettledPost_;
    std::shared_ptr<BootTask> boot_;
    std::unique_ptr<ui::Font> ownedFont_;
    // Whether `fingerprint` is the compact text of `room` as held, so that an unchanged room is
    // recognised without writing it again.
    bool fingerprintIsRoom_ = false;
    // Until when (app time) a back on a root screen lets the app go; the first back shows why.
    double leaveArmedUntil_ = -1;
    // RefreshHome came while an exchange was in flight: its profile request follows when it ends.
    bool homeWanted_ = false;
};

}  // namespace app
