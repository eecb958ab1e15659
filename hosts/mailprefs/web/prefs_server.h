// The web server of `mailprefs serve`: the chains page and one page per open panel, on the
// loopback address only. Every request passes the HttpGuard first, and every route lives
// under the guard's path.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "hosts/mailprefs/web/http_guard.h"

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

class HttpFront;
class PanelSession;

class PrefsServer {
  public:
    // `token` empty: no token is asked for.
    explicit PrefsServer(std::string token);
    ~PrefsServer();

    // Binds 127.0.0.1:`port` (0: any free port); the port bound, or -1 with the reason in
    // `error`.
    int Bind(int port, std::string* error);
    // Serves until Stop is called (from another thread).
    void Serve();
    void Stop();

    // The address to open: with the token as its path when one is asked for.
    std::string Url() const;

  private:
    bool Admit(const httplib::Request& request, httplib::Response& response);
    // Sends the response on to the page `inner` under the guard's path.
    void SeeOther(httplib::Response& response, const std::string& inner) const;
    void ChainsPage(const httplib::Request& request, httplib::Response& response);
    void EditChain(const httplib::Request& request, httplib::Response& response);
    void EditChainSettings(const httplib::Request& request, httplib::Response& response);
    void MakeChain(const httplib::Request& request, httplib::Response& response);
    void OpenPanel(const httplib::Request& request, httplib::Response& response);
    void PanelPage(const httplib::Request& request, httplib::Response& response);
    void PanelPost(const httplib::Request& request, httplib::Response& response);
    void QueryPage(const httplib::Request& request, httplib::Response& response);
    // The open panel that the request's "id" names; null, with a redirection to the chains
    // page in `response`, when there is none.
    std::shared_ptr<PanelSession> Session(const httplib::Request& request,
                                          httplib::Response& response, int* number);

    std::unique_ptr<HttpFront> fServer;
    HttpGuard fGuard;
    // Held by every request that reads or writes chain files or panels, one at a time.
    std::mutex fLock;
    std::map<int, std::shared_ptr<PanelSession>> fSessions;
    int fNextSession = 1;
    // What the last action on the chains page said, and whether it was refused.
    std::string fMessage;
    bool fMessageIsError = false;
    // Sets what the chains page says next, and sends the response there.
    void Report(httplib::Response& response, const std::string& text, bool refused);
};
