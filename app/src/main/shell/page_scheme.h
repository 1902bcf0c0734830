// The page files built into the shell (compressed GLib resources) and the
// vantrel:// scheme that serves them to the web view, with the content
// security policy on every answer.
#pragma once

#include <string>

#include "config/app_context.h"
#include "util/result.h"

namespace vantrel::shell {

// The URI of an embedded page file: "vantrel://app/index.html".
std::string app_page_uri(const std::string& file);

// Reads an embedded file by its key ("/app.js", "/logo.png"), decompressed.
// Error: "cannot read the built-in file {key}: {cause}".
Result<std::string> embedded_file(const std::string& key);

// Registers the scheme with the shell's web context, serving the files the
// configuration lists; once, before the first web view.
void register_app_scheme(const app::AppContext& context);

}  // namespace vantrel::shell
