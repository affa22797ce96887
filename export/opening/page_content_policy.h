// The content policy of every page the program makes from an item's
// content: the preview, the print helper's page and the saved HTML and MHTML
// files. No script of the page runs and nothing loads from outside it:
// pictures, styles, fonts and media only from data: addresses (and cid:
// links to the parts of the page's own message), no frames, no forms, no
// base address. The policy does not govern navigation: a page's meta
// elements that would reload it or go elsewhere (a refresh) are made inert.
#pragma once

#include <string>
#include <string_view>

namespace pst {

// The policy text. script_sources, when given, is the one source of
// scripts the page allows (the preview allows 'unsafe-eval' for the
// program's own calls into the page; no script of the page itself).
std::string PageContentPolicy(std::string_view script_sources = {});

// The policy as a meta element of the page.
std::string PageContentPolicyMeta(std::string_view script_sources = {});

// The page with every meta element's http-equiv attribute made inert
// (renamed "data-inert-http-equiv") unless it declares the content type or a
// content policy: no refresh, redirect or other pragma of the page takes
// effect. Nothing else changes.
std::string WithoutPagePragmas(std::string_view html);

// A page with the policy's meta element before everything but a byte order
// mark and a document type declaration, so that it governs every element of
// the page, and its pragmas made inert (WithoutPagePragmas); the page is
// otherwise unchanged.
std::string WithPageContentPolicy(std::string_view html);

}  // namespace pst
