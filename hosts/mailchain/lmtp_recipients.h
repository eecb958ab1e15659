// Which chain takes the mail of an address: the "recipients" lists of the chain files, else a
// default chain.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

class RecipientTable {
  public:
    // Adds the addresses that chain number `chain` (named `chainName` in warnings) takes:
    // "local@domain", "*@domain" or "*". An address that an earlier chain took already stays
    // with that chain; such conflicts and addresses of no known form are added to `warnings`.
    void Add(const std::vector<std::string>& patterns, int chain, const std::string& chainName,
             std::vector<std::string>* warnings);
    // The chain for addresses that no list names; -1 (the start): none, they are refused.
    void SetDefault(int chain) { fDefault = chain; }

    // The chain for `address` (case is not told apart): its own entry, else the one of the
    // address without its "+detail", else its domain's "*@domain", else "*", else the
    // default; -1 for none.
    int Find(const std::string& address) const;

  private:
    struct Entry {
        int chain;
        std::string chainName;
    };
    std::unordered_map<std::string, Entry> fEntries; // lower-case pattern
    int fDefault = -1;
};
