/*
 * Serves the pages through which mail chains are edited and stage panels are operated. Admit lets
 * the guard judge a request before any route sees it; the routes then go to member functions.
 * Handlers that touch the open sessions or the pending message hold fLock throughout, so they run
 * one at a time. Accepted posts mostly end in a redirect to a page that shows the outcome, kept
 * meanwhile in fMessage or in the session. A panel is opened by OpenPanel, drawn by PanelPage,
 * changed by PanelPost and dropped from fSessions when it is closed or its stage is removed.
 */
#include "hosts/mailprefs/web/prefs_server.h"

#include <ctime>

#include <httplib.h>

#include "hosts/mailprefs/panel/chain_stage.h"
#include "hosts/mailprefs/web/chain_page.h"
#include "hosts/mailprefs/web/chain_settings.h"
#include "hosts/mailprefs/web/folder_dialog.h"
#include "hosts/mailprefs/web/html_text.h"
#include "hosts/mailprefs/web/http_front.h"
#include "hosts/mailprefs/web/page_assets.h"
#include "hosts/mailprefs/web/panel_help.h"
#include "hosts/mailprefs/web/panel_page.h"
#include "hosts/mailprefs/web/panel_session.h"
#include "hosts/mailprefs/web/query_page.h"

namespace {

const char kHtml[] = "text/html; charset=utf-8";

// The reason is escaped here, so callers pass plain text.
void Refuse(httplib::Response& response, int status, const std::string& why) {
    response.status = status;
    response.set_content(
        PageHtml("Refused", "", "", "<p class=\"error\">" + HtmlEscape(why) + "</p>\n"), kHtml);
}

// The page with its own nonce, which the Content-Security-Policy names for its style element.
void SendPage(httplib::Response& response, const std::string& title, const std::string& css,
              const std::string& body, int refreshSeconds = 0) {
    // The same value has to go into the header and the page's style element, or the browser
    // ignores the rules that place the panel's views. It is made anew for each response.
    const std::string nonce = RandomHex(16);
    response.set_header("Content-Security-Policy",
                        "default-src 'none'; script-src 'self'; style-src 'self' 'nonce-" + nonce +
                            "'; img-src 'self'; form-action 'self'; frame-ancestors 'none'; "
                            "base-uri 'none'");
    response.set_content(PageHtml(title, nonce, css, body, refreshSeconds), kHtml);
}

// An absent parameter and an empty one look the same to the caller. Where the difference matters,
// as with posted field texts, PanelPost asks has_param itself.
std::string Param(const httplib::Request& request, const char* name) {
    return request.has_param(name) ? request.get_param_value(name) : "";
}

bool Confirmed(const httplib::Request& request) {
    return Param(request, "confirmed") == "yes";
}

// What a panel's Save answered, in the panel's message: every save is reported here. A saved
// stage that never acts (NeverActsWarning's `warning`) is said as a warning, with the reason.
void ReportSave(PanelSession& session, status_t status, const std::string& error,
                const std::string& warning) {
    // `unsaved` is left as it was after a failure, so closing the panel still asks first.
    if (status != B_OK) {
        session.message = error;
        session.messageClass = "error";
        return;
    }
    session.unsaved = false;
    session.messageClass = warning.empty() ? "message" : "message warning";
    session.message = "Saved stage " + std::to_string(session.Position()) + " (" + session.Addon() +
                      ") of chain \"" + session.ChainName() + "\" to " + session.ChainFile() + ".";
    if (!warning.empty())
        session.message += " Warning: " + warning + ".";
}

// Takes plain digits only and answers 0 for anything else, which is no position as stages count
// from 1: "12" gives 12, while "", "-1" and "12a" give 0. The limit of six digits keeps the value
// at 999999 or below, so stol cannot overflow or throw. Session reads the panel's number with it
// too.
int32 Position(const std::string& text) {
    if (text.empty() || text.size() > 6 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return static_cast<int32>(std::stol(text));
}

} // namespace

PrefsServer::PrefsServer(std::string token)
    : fServer(std::make_unique<HttpFront>()), fGuard(std::move(token)) {
    // Referrer-Policy: the token is in every address, so no other origin is told the address
    // that led to it. "same-origin" and not "no-referrer": under the latter a browser sends
    // "Origin: null" with a form, which the Origin check refuses.
    fServer->set_default_headers({{"X-Frame-Options", "DENY"},
                                  {"X-Content-Type-Options", "nosniff"},
                                  {"Referrer-Policy", "same-origin"},
                                  {"Cache-Control", "no-store"}});
    // 1 << 20 is 1048576 bytes, the most that a request's body may hold.
    fServer->set_payload_max_length(1 << 20);
    fServer->set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response) {
            // Unhandled passes the request on to its route. Handled ends it with the response that
            // Admit has filled in.
            return Admit(request, response) ? httplib::Server::HandlerResponse::Unhandled
                                            : httplib::Server::HandlerResponse::Handled;
        });
    // Each route handled by a member, as a plain handler (Post also takes content readers).
    auto route = [this](void (PrefsServer::*member)(const httplib::Request&, httplib::Response&)) {
        // The handler keeps `this` and the member pointer; it lives inside fServer, which this
        // object owns.
        return httplib::Server::Handler(
            [this, member](const httplib::Request& request, httplib::Response& response) {
                (this->*member)(request, response);
            });
    };
    // The token is hex: as a pattern it matches itself alone.
    fServer->Get(fGuard.Path("/"), route(&PrefsServer::ChainsPage));
    fServer->Post(fGuard.Path("/chain"), route(&PrefsServer::EditChain));
    fServer->Post(fGuard.Path("/chain-settings"), route(&PrefsServer::EditChainSettings));
    fServer->Post(fGuard.Path("/new-chain"), route(&PrefsServer::MakeChain));
    fServer->Post(fGuard.Path("/open"), route(&PrefsServer::OpenPanel));
    fServer->Get(fGuard.Path("/panel"), route(&PrefsServer::PanelPage));
    fServer->Post(fGuard.Path("/panel"), route(&PrefsServer::PanelPost));
    fServer->Get(fGuard.Path("/query"), route(&PrefsServer::QueryPage));
    // The style sheet and the script lie under the guarded path like the pages, and Admit judges
    // requests for them as well.
    fServer->Get(fGuard.Path("/page.css"),
                 [](const httplib::Request&, httplib::Response& response) {
                     response.set_content(kPageCss, "text/css; charset=utf-8");
                 });
    fServer->Get(fGuard.Path("/page.js"), [](const httplib::Request&, httplib::Response& response) {
        response.set_content(kPageJs, "text/javascript; charset=utf-8");
    });
}

PrefsServer::~PrefsServer() {
    // Panels go before the server: each stops its own thread.
    std::lock_guard<std::mutex> guard(fLock);
    fSessions.clear();
}

int PrefsServer::Bind(int port, std::string* error) {
    // The guard is told the port that was really bound, not the one asked for. A result of 0 or
    // less means failure and leaves the guard's port alone.
    const int bound = fServer->Bind(port, error);
    if (bound > 0)
        fGuard.SetPort(bound);
    return bound;
}

void PrefsServer::Serve() {
    fServer->Serve();
}

void PrefsServer::Stop() {
    fServer->Stop();
}

std::string PrefsServer::Url() const {
    return fGuard.Url();
}

// After a 303 the browser fetches the new address with GET, so reloading the page it lands on does
// not post the form again. `inner` is the address without the token, which Path adds.
void PrefsServer::SeeOther(httplib::Response& response, const std::string& inner) const {
    response.status = 303;
    response.set_header("Location", fGuard.Path(inner));
}

bool PrefsServer::Admit(const httplib::Request& request, httplib::Response& response) {
    // A status of 0 lets the request in. Otherwise the verdict either names a place to redirect to
    // or gives a reason, which is shown on a plain page.
    const GuardVerdict verdict = fGuard.Check(request);
    if (verdict.status == 0)
        return true;
    if (!verdict.location.empty()) {
        response.status = verdict.status;
        response.set_header("Location", verdict.location);
    } else {
        Refuse(response, verdict.status, verdict.why);
    }
    return false;
}

void PrefsServer::ChainsPage(const httplib::Request&, httplib::Response& response) {
    std::lock_guard<std::mutex> guard(fLock);
    SendPage(response, "Mail chains", "", ChainsBody(fMessage, fMessageIsError));
    // The message is shown once: the next load of the page comes without it.
    fMessage.clear();
}

// Takes no lock, as it uses neither the sessions nor the pending message.
void PrefsServer::QueryPage(const httplib::Request& request, httplib::Response& response) {
    // Reads only: the index brings itself up to date, nothing else is written. A page with a
    // result asks for it again while it is open.
    const std::string text = Param(request, "query");
    // Stays false unless QueryBody had a result to show, and then the page is sent without a
    // refresh.
    bool answered = false;
    const std::string body = QueryBody(text, (int64_t)time(nullptr), kQueryRowLimit, &answered);
    SendPage(response, text.empty() ? "Find messages" : "Find: " + text, "", body,
             answered ? kQueryRefreshSeconds : 0);
}

// The caller must hold fLock, since the message is shared by all requests. ChainsPage shows it
// after the redirect.
void PrefsServer::Report(httplib::Response& response, const std::string& text, bool refused) {
    fMessage = text;
    fMessageIsError = refused;
    SeeOther(response, "/");
}

void PrefsServer::EditChain(const httplib::Request& request, httplib::Response& response) {
    std::lock_guard<std::mutex> guard(fLock);
    // The values go in by place, so their order must stay that of StageEdit's fields. A stage that
    // does not parse becomes 0.
    StageEdit edit{Param(request, "op"), Param(request, "file"), Position(Param(request, "stage")),
                   Param(request, "addon")};
    // A removal is asked about first: the page's script asks, else this page does.
    if (edit.op == "remove" && !Confirmed(request)) {
        // Nothing has been changed yet here; the removal happens when the edit is posted again
        // with its confirmation.
        SendPage(response, "Remove a stage?", "", ConfirmRemoveBody(edit));
        return;
    }
    std::string done, error;
    if (ApplyStageEdit(edit, &done, &error) != B_OK) {
        Report(response, error, true);
        return;
    }
    fMessage = done;
    fMessageIsError = false;
    // Open panels follow their stages; the panel of a removed stage is closed.
    for (auto it = fSessions.begin(); it != fSessions.end();) {
        PanelSession& session = *it->second;
        // Sessions of other chains keep their position. One of the edited chain moves with its
        // stage, so that a later Save and OpenPanel's search still find the right one.
        const int32 position = session.ChainFile() == edit.file
                                   ? PositionAfter(edit, session.Position())
                                   : session.Position();
        session.SetPosition(position);
        // erase answers the next entry, so the loop goes on by one either way. Erasing drops the
        // map's hold on the session and so ends the panel, and no other handler can be using it
        // while fLock is held.
        it = position == 0 ? fSessions.erase(it) : std::next(it);
    }
    SeeOther(response, "/");
}

void PrefsServer::EditChainSettings(const httplib::Request& request, httplib::Response& response) {
    std::lock_guard<std::mutex> guard(fLock);
    ChainSettingsEdit edit{Param(request, "file"), Param(request, "name"), Param(request, "folder"),
                           Param(request, "send_command")};
    std::string done, error;
    // Returns before the sessions are touched, so their chain names change only after a successful
    // save.
    if (ApplyChainSettings(edit, &done, &error) != B_OK) {
        Report(response, "Nothing was saved: " + error + ".", true);
        return;
    }
    ChainConfig config;
    // The name is taken from the chain as it now stands, not from the form. If the chain is not
    // found, open sessions keep the old name and the edit is still reported as done.
    if (FindListedChain(edit.file, &config, &error) == B_OK) {
        for (auto& [number, session] : fSessions) {
            if (session->ChainFile() == edit.file)
                session->SetChainName(config.name);
        }
    }
    Report(response, done, false);
}

void PrefsServer::MakeChain(const httplib::Request& request, httplib::Response& response) {
    std::lock_guard<std::mutex> guard(fLock);
    NewChain chain{Param(request, "name"), Param(request, "direction"), Param(request, "folder")};
    std::string file, done, error;
    if (MakeNewChain(chain, &file, &done, &error) != B_OK)
        Report(response, "No chain was made: " + error + ".", true);
    else
        Report(response, done, false);
}

void PrefsServer::OpenPanel(const httplib::Request& request, httplib::Response& response) {
    std::lock_guard<std::mutex> guard(fLock);
    const std::string file = Param(request, "file");
    const int32 position = Position(Param(request, "stage"));
    const std::string addon = Param(request, "addon");
    // A panel that is open already is shown again, with what was done in it.
    for (const auto& [number, session] : fSessions) {
        // All three must agree: file and position alone could fit a panel opened for a different
        // add-on.
        if (session->ChainFile() == file && session->Position() == position &&
            session->Addon() == addon) {
            SeeOther(response, "/panel?id=" + std::to_string(number));
            return;
        }
    }
    ChainConfig config;
    std::string error;
    // The form may come from a page loaded before the chain was edited, so the stage is checked
    // against the chain as it is now.
    if (FindListedChain(file, &config, &error) == B_OK && !StageHolds(config, position, addon))
        error = "chain \"" + config.name + "\" has no stage " + std::to_string(position) + " of " +
                addon + " any more";
    auto session = std::make_shared<PanelSession>();
    // Open is tried only if the checks above left no error. On failure the session is never put in
    // the map, and its thread ends when this function returns.
    if (error.empty() && session->Open(config, position, &error) == B_OK) {
        // Numbers count up and are not given out again, so an old link to a closed panel does not
        // lead to another one.
        const int number = fNextSession++;
        fSessions[number] = session;
        SeeOther(response, "/panel?id=" + std::to_string(number));
        return;
    }
    Report(response, error, true);
}

std::shared_ptr<PanelSession> PrefsServer::Session(const httplib::Request& request,
                                                   httplib::Response& response, int* number) {
    *number = Position(Param(request, "id"));
    // When no session is found the response is already a redirect, so a caller that gets null must
    // return without writing to it. The caller holds fLock for the search.
    auto found = fSessions.find(*number);
    if (found != fSessions.end())
        return found->second;
    // A panel closed meanwhile, or a server started anew: back to the chains.
    SeeOther(response, "/");
    return nullptr;
}

void PrefsServer::PanelPage(const httplib::Request& request, httplib::Response& response) {
    std::lock_guard<std::mutex> guard(fLock);
    int number;
    std::shared_ptr<PanelSession> session = Session(request, response, &number);
    if (session == nullptr)
        return;
    PanelDrawing drawing;
    BRect frame;
    // All that is needed from the views is copied out here, on the session's thread; the rest of
    // the page is built without touching them.
    session->Do([&](PanelDriver& driver) {
        drawing = DrawPanel(driver);
        // The frame's right and bottom are the last pixels inside it, so the box adds 6: one for
        // that pixel and five for the margin. A right of 399 with an extraWidth of 110 gives 399 +
        // 110 + 6 = 515 pixels.
        frame = driver.Panel()->Frame();
    });
    const std::string heading = session->ChainName() + ", stage " +
                                std::to_string(session->Position()) + ": " + session->Addon();
    PanelFormParts parts;
    parts.session = number;
    parts.heading = heading;
    parts.message = session->message;
    parts.messageClass = session->messageClass;
    parts.panelHtml = drawing.html;
    parts.unsaved = session->unsaved;
    parts.help = PanelHelp(session->Addon());
    std::string body = PanelForm(parts);
    // A "browse" parameter, set by the link that PanelPost redirects to, opens the folder dialog
    // below the panel for the file field it names.
    const std::string selector = Param(request, "browse");
    if (!selector.empty()) {
        const std::string home = HomeFolder();
        // An empty answer means that the folder asked for cannot be used, and the dialog then
        // starts at home.
        std::string folder = ConfinedFolder(Param(request, "dir"), home);
        if (folder.empty())
            folder = home;
        if (!folder.empty())
            body += FolderDialog(number, selector, folder, home);
        else
            body += "<p class=\"error\">No home folder to browse; $HOME names none.</p>\n";
    }
    // The box holds the panel's frame with a margin of 5 on its right and bottom.
    drawing.css += "#panel-box{width:" +
                   std::to_string(static_cast<int>(frame.right + drawing.extraWidth) + 6) +
                   "px;height:" + std::to_string(static_cast<int>(frame.bottom) + 6) + "px}\n";
    SendPage(response, session->ChainName() + ": " + session->Addon(), drawing.css, body);
}

// Works in a fixed order: type the posted texts, make the click, note whether anything changed,
// then close or save. Texts come first because every button posts the whole form, and a click or a
// save has to see what was typed before it.
void PrefsServer::PanelPost(const httplib::Request& request, httplib::Response& response) {
    std::lock_guard<std::mutex> guard(fLock);
    int number;
    std::shared_ptr<PanelSession> session = Session(request, response, &number);
    if (session == nullptr)
        return;
    const std::string page = "/panel?id=" + std::to_string(number);
    const PanelAction action = DecodeAction(Param(request, "do"));
    std::string error;
    status_t status = B_OK;
    std::string where = page;
    bool typed = false;
    session->Do([&](PanelDriver& driver) {
        status = ApplyPostedTexts(
            driver,
            [&](const std::string& name, std::string* value) {
                // A field cleared by the user is posted with an empty value, while a field without
                // an input is missing from the request. Param would mix up the two.
                if (!request.has_param(name.c_str()))
                    return false;
                *value = request.get_param_value(name.c_str());
                return true;
            },
            &error, &typed);
        // After a refused text the click is not made, as it would act on a panel that differs from
        // what the user saw.
        if (status != B_OK)
            return;
        status = ApplyPanelAction(driver, action, Param(request, "path"), &error);
        // "browse" leads to the dialog, and a refused "pick" leads back to it so that another
        // folder can be chosen. A "pick" that worked returns to the plain panel page.
        if (action.kind == "browse" || (action.kind == "pick" && status != B_OK))
            where = "/" + BrowseLink(number, action.selector, Param(request, "path"));
    });
    const bool clicked = action.kind == "click" || action.kind == "choose" ||
                         action.kind == "toggle" || action.kind == "pick";
    // A text typed before a refusal counts as a change too, while a refused click does not.
    if (typed || (status == B_OK && clicked))
        session->unsaved = true;
    // A failed status also asks first, since it means that a posted text was refused and would be
    // lost with the panel. With a confirmation the panel closes whatever the status.
    if (action.kind == "close") {
        // Unsaved changes, also texts typed just before, are asked about first: the page's
        // script asks, else this page does.
        if ((session->unsaved || status != B_OK) && !Confirmed(request)) {
            SendPage(response, "Close without saving?", "",
                     ConfirmCloseBody(number, session->ChainName() + ", stage " +
                                                  std::to_string(session->Position()) + " (" +
                                                  session->Addon() + ")"));
            return;
        }
        // The local pointer still holds the session, so the panel is taken down when this function
        // returns, before the lock is released.
        fSessions.erase(number);
        SeeOther(response, "/");
        return;
    }
    // On success the message is emptied, and PanelForm then shows none, so the "error" style set
    // next has no effect. A save sets both again through ReportSave.
    session->message = status == B_OK ? "" : error;
    session->messageClass = "error";
    // Reached only when all posted texts were accepted, so the file never gets a panel whose last
    // input was refused.
    if (status == B_OK && action.kind == "save") {
        std::string warning;
        const status_t saved = session->Save(&error, &warning);
        ReportSave(*session, saved, error, warning);
    }
    SeeOther(response, where);
}
