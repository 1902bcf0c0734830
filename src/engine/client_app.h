// A supported client app as the engine sees it: its facts, the state of its
// status row, switching it on, its own step of switching off and its repair.
// Each app lives in a folder of its own under clients/ and is listed once in
// the registry (clients/registry.cpp); status, switching, undo and repair
// loop over that list and never ask which app they hold.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/session.h"
#include "util/result.h"

namespace vantrel {

class ClientApp;
class Reverter;
class TomlRules;

// One supported app, as the panel's rows and the commands name it.  Only an
// app gives out its id (ClientApp::id), so every AppId names an app.
class AppId {
public:
    const ClientApp& client() const { return *app_; }
    // The app's JSON text: "codex", "claude-code", "claude-desktop".
    const char* text() const;
    bool operator==(const AppId& other) const = default;

private:
    friend class ClientApp;
    explicit AppId(const ClientApp* app) : app_(app) {}
    const ClientApp* app_;
};

enum class AppState { On, Manual, Pending, Off, NotInstalled };

// A client app that can be restarted: its display name and bundle identifier.
struct RestartTarget {
    const char* name;
    const char* bundle_id;
};

// What is fixed per app.
struct ClientFacts {
    const char* id;                            // the JSON text of its AppId
    const char* name;                          // the display name
    std::vector<std::string> covers;           // the parts of the app the switch reaches
    const char* after_switch;                  // what the user does for the app to read its new settings
    std::vector<const char*> journal_clients;  // whose changes switching off undoes, in this order
    const char* bundle_id = nullptr;           // the macOS bundle identifier; none: never restarted
};

// What the system wrote into a copy of one of an app's files (a backup):
// the gateway keys in it, and whether it holds nothing but the system's own
// values.
struct WrittenKeys {
    std::vector<std::string> keys;
    bool only_ours = false;
};

// The part of an app's status row that is worked out per call.
struct AppReading {
    AppState state;
    std::string detail;
};

class ClientApp {
public:
    explicit ClientApp(ClientFacts facts) : facts_(std::move(facts)) {}
    virtual ~ClientApp() = default;
    ClientApp(const ClientApp&) = delete;
    ClientApp& operator=(const ClientApp&) = delete;

    AppId id() const { return AppId(this); }
    const ClientFacts& facts() const { return facts_; }
    // The restart record; none for an app without a bundle identifier.
    std::optional<RestartTarget> restart_target() const;

    // The state and detail of the app's row, from its files, the managed
    // preferences and the journal in `ctx`.  Reads only and never fails.
    virtual AppReading status(const SetupCtx& ctx) const = 0;
    // Switches the app on for the gateway key `key`, recording every change
    // in the journal of `ctx`; each read-change-write of a file is one unit of
    // the journal session (JournalSession::unit), never waiting on another
    // program inside it.
    virtual Result<Report> switch_on(SetupCtx& ctx, const std::string& key) const = 0;
    // Switching off, before the app's journal clients are undone: the app's
    // own step, on the documents of `reverter`, so that a file is written
    // once (inside the unit of the switch-off).  None by default.
    virtual Result<Report> before_off(SetupCtx& ctx, Reverter& reverter) const;
    // Re-applies settings of the app that went stale for the stored key
    // `key`, the check and the write in one unit; one text per repair made.
    // None by default.
    virtual Result<std::vector<std::string>> repair(SetupCtx& ctx, const std::string& key) const;
    // How the undo treats the TOML files this app writes; none by default.
    virtual const TomlRules* toml_rules() const;
    // The files the app writes: switching it off and logout remove the
    // temporary files that writes of them cut short left.
    virtual std::vector<std::string> written_files(const Paths& paths) const = 0;
    // What the system wrote into `copy`, a backup copy of some file: the keys
    // of this app's form in it.  No keys when it holds none (the default).
    virtual WrittenKeys keys_in_copy(std::string_view copy) const;

private:
    ClientFacts facts_;
};

inline const char* AppId::text() const { return app_->facts().id; }

// Every supported app, in the order of the panel's rows.  Defined by the
// registry, clients/registry.cpp, the one place that names every app; called
// by the operations above the clients (status, switching, undo, repair),
// never by what the clients themselves use.
std::span<const AppId> all_apps();

}  // namespace vantrel
