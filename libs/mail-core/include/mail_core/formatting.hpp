// Composed text to HTML: whether a composed text uses Markdown markup at all, its rendering as the HTML
// body of an outgoing message (GitHub Flavored Markdown, typed HTML shown as text, only web, chat and
// mail links kept), and the complete HTML document around it.
#pragma once

#include <string>
#include <string_view>

namespace mail_core::formatting {

// Fixed pieces of the document that html_document builds.
inline constexpr std::string_view DOCUMENT_HEAD =
    "<!doctype html><html><head><meta charset=\"utf-8\"><style>";
inline constexpr std::string_view DOCUMENT_STYLE =
    "blockquote{margin:0 0 0 8px;padding-left:10px;border-left:3px solid #ccc;color:#555}"
    "code,pre{font-family:Consolas,Menlo,monospace;background:#f4f4f4}pre{padding:8px;white-space:pre-wrap}";
inline constexpr std::string_view DOCUMENT_BODY_START =
    "</style></head><body style=\"font-family:Arial,Helvetica,sans-serif;font-size:14px\">";
inline constexpr std::string_view DOCUMENT_END = "</body></html>";
inline constexpr std::string_view FALLBACK_START = "<div style=\"white-space:pre-wrap\">";
inline constexpr std::string_view FALLBACK_END = "</div>";

// Yes when the text holds "**", "__", "~~", "`" or "](", or a line (leading white space removed) that
// starts a bullet ("- ", "* "), a heading ("# ", "## ") or a numbered item of one or two digits
// ("1. "), or holds a *word* or _word_ pair that is not inside a word. Reads the text in place.
bool has_formatting(std::string_view text);

// The HTML fragment of a composed text. Raw HTML in the text comes out as visible text; link
// addresses keep only the schemes http, https, irc, ircs, mailto and xmpp, picture sources only http
// and https (any other scheme leaves the address empty); the output uses the text's first kind of
// line ending; a soft line break in a paragraph becomes "<br>". Never fails: should the renderer
// fail, the text comes back escaped in a pre-wrap block.
std::string render_markdown(std::string_view text);

// DOCUMENT_HEAD, DOCUMENT_STYLE, DOCUMENT_BODY_START, render_markdown(text), DOCUMENT_END.
std::string html_document(std::string_view text);

// Whether `at_lt` (a text that begins at a "<") opens or closes one of the block tags p, div, br, hr,
// pre, blockquote, ul, ol, li, h1..h6, table, thead, tbody, tr, td, th. Case matters; the name ends at
// a tab, line feed, space or ">", so "<br/>" is not one and "<br />" is.
bool boundary_tag(std::string_view at_lt);

} // namespace mail_core::formatting
