#pragma once
// Quorix's own updater, for its users (the update commands, the start-up settings): the settings and
// endpoint (self_update_settings), the release document (self_update_document), the check and its
// pending release (self_update_check), the download to a private temporary file with its progress
// (self_update_download), minisign verification (self_update_verify) and the replacement of the running
// executable (self_update_install). The version rules live beside the version parser (version.hpp).
#include "updates/self_update_check.hpp"
#include "updates/self_update_document.hpp"
#include "updates/self_update_download.hpp"
#include "updates/self_update_install.hpp"
#include "updates/self_update_settings.hpp"
#include "updates/self_update_verify.hpp"
#include "updates/version.hpp"
