// The mail kit's status codes. status_text gives their texts once the mail kit is loaded.
#pragma once

#include "platform/support/status.h"

enum : status_t {
    B_MAIL_ERROR_BASE = B_GENERAL_ERROR_BASE + 0x8000, // 0x80008000
    B_MAIL_NO_DAEMON = B_MAIL_ERROR_BASE + 0,
    B_MAIL_UNKNOWN_USER = B_MAIL_ERROR_BASE + 1,
    B_MAIL_WRONG_PASSWORD = B_MAIL_ERROR_BASE + 2,
    B_MAIL_UNKNOWN_HOST = B_MAIL_ERROR_BASE + 3,
    B_MAIL_ACCESS_ERROR = B_MAIL_ERROR_BASE + 4,
    B_MAIL_UNKNOWN_FIELD = B_MAIL_ERROR_BASE + 5,
    B_MAIL_NO_RECIPIENT = B_MAIL_ERROR_BASE + 6,
    B_MAIL_INVALID_MAIL = B_MAIL_ERROR_BASE + 7,
    // A stage's answer that asks the host to delete the message.
    B_MAIL_DELETE_MESSAGE = B_MAIL_ERROR_BASE + 8, // 0x80008008
};
