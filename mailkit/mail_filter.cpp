/*
 * Out-of-line members of the chain classes, mostly empty: a chain turns a null name into an empty
 * one, and a filter ignores its settings.
 */
#include "mailkit/mail_filter.h"

BMailChain::BMailChain(int32 id, const char* name) : fID(id), fName(name ? name : "") {}

BMailChain::~BMailChain() = default;

BMailChainCallback::~BMailChainCallback() = default;

BMailChainRunner::~BMailChainRunner() = default;

BMailFilter::BMailFilter(BMessage*) {}

BMailFilter::~BMailFilter() = default;

void BMailFilter::_ReservedFilter1() {}
void BMailFilter::_ReservedFilter2() {}
void BMailFilter::_ReservedFilter3() {}
void BMailFilter::_ReservedFilter4() {}
