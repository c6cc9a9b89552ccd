/*
 * Turns a finished upload into text to copy, and maps the names of forms and sizes to their enum
 * values. formatted_output picks one image address by size, takes the file name's stem from
 * strip_extension and joins them in the chosen form. The functions share no state and depend on
 * their arguments alone.
 */
#include "result_format.h"

namespace tolva {

// Names match exactly and in lower case: "HTML" or an empty name gives nullopt, which leaves the
// choice of a default to the caller.
std::optional<OutputFormat> output_format_named(std::string_view name) {
  if (name == "viewer") return OutputFormat::viewer;
  if (name == "direct") return OutputFormat::direct;
  if (name == "bbcode") return OutputFormat::bbcode;
  if (name == "markdown") return OutputFormat::markdown;
  if (name == "html") return OutputFormat::html;
  return std::nullopt;
}

std::optional<ImageSize> image_size_named(std::string_view name) {
  if (name == "full") return ImageSize::full;
  if (name == "medium") return ImageSize::medium;
  if (name == "thumb") return ImageSize::thumb;
  return std::nullopt;
}

// The result is a view into `name`, so it must not outlive the caller's text. "a.tar.gz" gives
// "a.tar"; ".png" stays whole.
std::string_view strip_extension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the ampersand of an inserted entity is not escaped again.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string formatted_output(const FormattedTask& task, OutputFormat format, ImageSize size) {
  if (!task.ok) return "";
  const std::string& image = size == ImageSize::medium  ? task.medium_url
                             : size == ImageSize::thumb ? task.thumb_url
                                                        : task.url;
  const std::string& viewer = task.url_viewer;
  // Copied to a std::string because the joins below use +, which does not take a string_view.
  std::string stem(strip_extension(task.file_name));
  switch (format) {
    case OutputFormat::viewer:
      return viewer;
    case OutputFormat::direct:
      return image;
    case OutputFormat::bbcode:
      return "[url=" + viewer + "][img]" + image + "[/img][/url]";
    case OutputFormat::markdown:
      return "[![" + stem + "](" + image + ")](" + viewer + ")";
    case OutputFormat::html:
      return "<a href=\"" + viewer + "\"><img src=\"" + image + "\" alt=\"" + escape_html(stem) +
             "\" /></a>";
  }
  return "";
}

}  // namespace tolva
