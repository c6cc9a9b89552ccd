// A successful upload's text in one of the five output forms at one of the three sizes:
//   viewer   {viewer}
//   direct   {image}
//   bbcode   [url={viewer, bbcode}][img]{image, bbcode}[/img][/url]
//   markdown [![{stem, markdown}]({image, markdown})]({viewer, markdown})
//   html     <a href="{viewer, html}"><img src="{image, html}" alt="{stem, html}" /></a>
// Whatever a file name or the service's answer holds, each form keeps its shape as its own readers
// (a CommonMark parser, an HTML parser, a BBCode board) read it, and stays on one line:
// - {viewer} and {image} are the answer's addresses as the WHATWG URL rules serialise them, and
//   only when they are absolute http or https URLs. A task lacking one of the addresses a form
//   needs formats to the empty text (the front ends show why).
// - BBCode percent-encodes "[", "]" and '"' in addresses; Markdown percent-encodes what would end
//   a link destination ("(", ")", "<", ">", "\", space) and writes "&" as "&amp;" where it would
//   start a character reference; HTML escapes addresses with escape_html.
// - The stem: Markdown escapes \ [ ] ( ) * _ ` ! < > with a backslash, "&" as above, and HTML
//   escapes it with escape_html; both write the characters that would end or split the line
//   (tab, line feed, form feed, carriage return, U+2028, U+2029) as numeric character references.
// The page formats by the same rules; tests/fixtures/format_vectors.json holds the shared cases.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolva {

enum class OutputFormat { viewer, direct, bbcode, markdown, html };
enum class ImageSize { full, medium, thumb };

std::optional<OutputFormat> output_format_named(std::string_view name);
std::optional<ImageSize> image_size_named(std::string_view name);

// The fields of a finished upload as the formatter sees them.
struct FormattedTask {
  bool ok = false;
  std::string file_name;
  std::string url;
  std::string url_viewer;
  std::string medium_url;
  std::string thumb_url;
};

// Text before the file name's last dot, unless that dot is its first character.
std::string_view strip_extension(std::string_view file_name);

// &, <, >, " and ' as &amp; &lt; &gt; &quot; &#39;
std::string escape_html(std::string_view text);

// `address` as the URL rules serialise it (fragment included) when it is an absolute http or
// https URL; none otherwise.
std::optional<std::string> web_address(std::string_view address);

// Empty text for a task that is not ok, and for an ok task that lacks an address the format
// needs at that size (see missing_address).
std::string formatted_output(const FormattedTask& task, OutputFormat format, ImageSize size);

// True for an ok task whose answer holds no http or https address for what the format needs at
// that size: its output is then empty.
bool missing_address(const FormattedTask& task, OutputFormat format, ImageSize size);

}  // namespace tolva
