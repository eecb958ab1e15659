// The text of a chain file for the tests, built a key and a stage at a time:
//   ChainText("Home", 1).Inbox("mail/in").Stage("Header Reader").Stage("Arrival Herald")
//       .Set("notification_method", 32)
// Top-level keys go before the stages whatever the order of the calls; Set applies to the last
// stage. Strings are written as TOML basic strings, escaped; the Raw forms take a TOML value as
// it is (a list, a boolean, a value a test means to be wrong).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quilltest {

class ChainText {
  public:
    ChainText(const std::string& name, int64_t id);

    // inbox = "<folder>": the folder an inbound chain files into.
    ChainText& Inbox(const std::string& folder);
    // direction = "outbound", queue = "<folder>".
    ChainText& Queue(const std::string& folder);
    // Any other top-level key.
    ChainText& Key(const std::string& key, const std::string& value);
    ChainText& Key(const std::string& key, int64_t value);
    // key = ["<item>", ...]
    ChainText& ListKey(const std::string& key, const std::vector<std::string>& items);
    ChainText& RawKey(const std::string& key, const std::string& toml);

    // [[addon]] with name = "<addon>".
    ChainText& Stage(const std::string& addon);
    // A key of the last stage's [addon.settings].
    ChainText& Set(const std::string& key, const std::string& value);
    ChainText& Set(const std::string& key, int64_t value);
    ChainText& RawSet(const std::string& key, const std::string& toml);

    std::string Text() const;
    // Writes Text() to `path`, making the missing folders first.
    void Write(const std::string& path) const;

  private:
    std::string fTop;
    std::string fStages;
    bool fStageHasSettings = false;
};

// `text` as a TOML basic string, quotes included.
std::string TomlString(const std::string& text);

} // namespace quilltest
