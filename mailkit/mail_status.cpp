#include "mailkit/mail_status.h"

namespace {

constexpr StatusText kMailTexts[] = {
    {B_MAIL_NO_DAEMON, "No mail daemon"},
    {B_MAIL_UNKNOWN_USER, "Unknown mail user"},
    {B_MAIL_WRONG_PASSWORD, "Wrong password"},
    {B_MAIL_UNKNOWN_HOST, "Unknown mail host"},
    {B_MAIL_ACCESS_ERROR, "Mail access error"},
    {B_MAIL_UNKNOWN_FIELD, "Unknown mail field"},
    {B_MAIL_NO_RECIPIENT, "No mail recipient"},
    {B_MAIL_INVALID_MAIL, "Invalid mail"},
    {B_MAIL_DELETE_MESSAGE, "Message deleted by a chain stage"},
};

// Registered as the library loads, before any code of the kit can hand out one of its codes.
struct TextsRegistration {
    TextsRegistration() { register_status_texts(kMailTexts); }
} gTextsRegistration;

} // namespace
