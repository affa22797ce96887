// The page the body pane shows, and the rules that keep it to the item's own
// content: a message file becomes its HTML body with the pictures it carries
// inlined as data: addresses (or, without an HTML body, its text as
// preformatted HTML), and every page gets a content policy that lets no
// script run and no request leave the page; a navigation anywhere but the
// page itself is refused. Display-free: the web view applies the verdicts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "export/opening/page_content_policy.h"

namespace pst {

// The pages' shared policy (export/opening/page_content_policy.h): scripts, frames,
// forms and every load except data: addresses are refused. No script source
// is allowed, so nothing of the page ever runs; eval is left to the
// program's own calls into the page (reading its text).
inline const std::string kItemPageContentPolicy = PageContentPolicy("'unsafe-eval'");

// The page of a file handed to the preview: an ".html" or ".htm" file is read
// as it is, any other file as a MIME message. Nothing when the file cannot be
// read or holds no body that can be shown.
std::optional<std::string> ReadItemPage(const std::filesystem::path& file);

// A MIME message's HTML body with its embedded parts inlined, else its first
// text part as preformatted HTML; nothing without either.
std::optional<std::string> ItemPageFromMessage(std::string_view mime_text);

// The page with the content policy (and a UTF-8 charset declaration) put
// before everything else, so that it governs every element of the page.
std::string WithContentPolicy(std::string_view html);

enum class PageRequest { kAllow, kBlock };

// A navigation the web view is about to make: only the page itself (the
// address it was loaded under) and about:blank go ahead; links, refreshes,
// frames and everything else are blocked.
PageRequest ClassifyPageRequest(std::string_view url, std::string_view page_url);

}  // namespace pst
