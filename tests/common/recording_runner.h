// A chain runner for add-on tests: records what a stage asks of it and lets the test decide
// when callbacks run. Callbacks it still holds are freed with it, as a real runner would.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mailkit/mail_filter.h"

namespace quilltest {

class RecordingRunner : public BMailChainRunner {
  public:
    RecordingRunner(int32 chainID = 1, const char* chainName = "Home")
        : fChain(chainID, chainName) {}

    BMailChain* Chain() override { return &fChain; }
    void RegisterProcessCallback(BMailChainCallback* callback) override {
        processCallbacks.emplace_back(callback);
    }
    void RegisterMessageCallback(BMailChainCallback* callback) override {
        messageCallbacks.emplace_back(callback);
    }
    void ShowMessage(const char* text) override { shown.emplace_back(text ? text : ""); }

    // Calls and frees the callbacks registered so far, in the order they came.
    void EndRun(status_t result = B_OK) { Drain(processCallbacks, result); }
    void MessageDone(status_t result = B_OK) { Drain(messageCallbacks, result); }

    std::vector<std::unique_ptr<BMailChainCallback>> processCallbacks;
    std::vector<std::unique_ptr<BMailChainCallback>> messageCallbacks;
    std::vector<std::string> shown;

  private:
    static void Drain(std::vector<std::unique_ptr<BMailChainCallback>>& list, status_t result) {
        std::vector<std::unique_ptr<BMailChainCallback>> pending;
        pending.swap(list);
        for (auto& callback : pending)
            callback->Callback(result);
    }

    BMailChain fChain;
};

} // namespace quilltest
