// A successful upload's text in one of the five output forms at one of the three sizes:
//   viewer   {viewer}
//   direct   {image}
//   bbcode   [url={viewer}][img]{image}[/img][/url]
//   markdown [![{stem}]({image})]({viewer})
//   html     <a href="{viewer}"><img src="{image}" alt="{stem, escaped}" /></a>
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

// Empty text for a task that is not ok.
std::string formatted_output(const FormattedTask& task, OutputFormat format, ImageSize size);

}  // namespace tolva
