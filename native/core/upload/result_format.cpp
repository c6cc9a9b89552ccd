#include "result_format.h"

#include <cstdint>

#include "url.h"

namespace tolva {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// "&" followed by what a character reference could be ("&amp;", "&#60;", "&#x3C;"): a run of
// letters, digits and "#" closed by ";". Wider than the references themselves, never narrower.
// Markdown writes such an "&" as "&amp;": a backslash would not do, for cmark decodes references
// in a link destination before it takes the backslashes out.
bool starts_reference(std::string_view text, std::size_t at) {
  std::size_t i = at + 1;
  while (i < text.size()) {
    char c = text[i];
    bool word =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#';
    if (!word) break;
    ++i;
  }
  return i > at + 1 && i < text.size() && text[i] == ';';
}

// The length of the character that would end or split a line at text[at] (tab, line feed, form
// feed, carriage return, U+2028, U+2029), with its code point; 0 for any other. These are the ones
// an HTML reader and a CommonMark reader both take back from a numeric reference unchanged (some
// HTML readers drop a reference to another control character).
std::size_t line_breaker(std::string_view text, std::size_t at, std::uint32_t& code) {
  const auto c = static_cast<unsigned char>(text[at]);
  if (c == '\t' || c == '\n' || c == '\f' || c == '\r') {
    code = c;
    return 1;
  }
  if (c == 0xE2 && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80) {
    const auto last = static_cast<unsigned char>(text[at + 2]);
    if (last == 0xA8 || last == 0xA9) {
      code = 0x2000 + (last - 0x80);
      return 3;
    }
  }
  return 0;
}

void append_reference(std::string& out, std::uint32_t code) {
  out += "&#x";
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    const unsigned digit = (code >> shift) & 0xF;
    if (digit == 0 && !started && shift > 0) continue;
    started = true;
    out += kHex[digit];
  }
  out += ';';
}

// A name as the text of an HTML attribute: escape_html, and line breakers as references.
std::string html_line_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t code = 0;
    if (std::size_t n = line_breaker(text, i, code)) {
      append_reference(out, code);
      i += n;
      continue;
    }
    out += escape_html(text.substr(i, 1));
    ++i;
  }
  return out;
}

// A name as the text of a Markdown image's description.
std::string markdown_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t code = 0;
    if (std::size_t n = line_breaker(text, i, code)) {
      append_reference(out, code);
      i += n;
      continue;
    }
    const char c = text[i];
    switch (c) {
      case '\\':
      case '[':
      case ']':
      case '(':
      case ')':
      case '*':
      case '_':
      case '`':
      case '!':
      case '<':
      case '>':
        out += '\\';
        break;
      case '&':
        if (starts_reference(text, i)) {
          out += "&amp;";
          ++i;
          continue;
        }
        break;
      default:
        break;
    }
    out += c;
    ++i;
  }
  return out;
}

void percent_encode(std::string& out, char c) {
  const auto b = static_cast<unsigned char>(c);
  out += '%';
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

// A serialised address as a Markdown link destination that CommonMark reads whole and exact.
std::string markdown_destination(std::string_view address) {
  std::string out;
  out.reserve(address.size());
  for (std::size_t i = 0; i < address.size(); ++i) {
    const char c = address[i];
    if (c == '(' || c == ')' || c == '<' || c == '>' || c == '\\' || c == ' ')
      percent_encode(out, c);
    else if (c == '&' && starts_reference(address, i))
      out += "&amp;";
    else
      out += c;
  }
  return out;
}

// A serialised address as a BBCode tag's value or content.
std::string bbcode_address(std::string_view address) {
  std::string out;
  out.reserve(address.size());
  for (char c : address) {
    if (c == '[' || c == ']' || c == '"')
      percent_encode(out, c);
    else
      out += c;
  }
  return out;
}

const std::string& image_of(const FormattedTask& task, ImageSize size) {
  return size == ImageSize::medium  ? task.medium_url
         : size == ImageSize::thumb ? task.thumb_url
                                    : task.url;
}

bool uses_viewer(OutputFormat format) {
  return format != OutputFormat::direct;
}
bool uses_image(OutputFormat format) {
  return format != OutputFormat::viewer;
}

}  // namespace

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

std::optional<std::string> web_address(std::string_view address) {
  auto parsed = url::parse(address);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return std::nullopt;
  std::string out = std::move(parsed->href);
  if (parsed->fragment) out += "#" + *parsed->fragment;
  return out;
}

namespace {

// The addresses `format` needs at `size`, each parsed once; none in `ok` when one is missing.
struct NeededAddresses {
  bool ok = false;
  std::string viewer, image;
};

NeededAddresses needed_addresses(const FormattedTask& task, OutputFormat format, ImageSize size) {
  NeededAddresses out;
  if (!task.ok) return out;
  if (uses_viewer(format)) {
    auto viewer = web_address(task.url_viewer);
    if (!viewer) return out;
    out.viewer = std::move(*viewer);
  }
  if (uses_image(format)) {
    auto image = web_address(image_of(task, size));
    if (!image) return out;
    out.image = std::move(*image);
  }
  out.ok = true;
  return out;
}

}  // namespace

bool missing_address(const FormattedTask& task, OutputFormat format, ImageSize size) {
  return task.ok && !needed_addresses(task, format, size).ok;
}

std::string formatted_output(const FormattedTask& task, OutputFormat format, ImageSize size) {
  NeededAddresses addresses = needed_addresses(task, format, size);
  if (!addresses.ok) return "";
  const std::string& viewer = addresses.viewer;
  const std::string& image = addresses.image;
  std::string stem(strip_extension(task.file_name));
  switch (format) {
    case OutputFormat::viewer:
      return viewer;
    case OutputFormat::direct:
      return image;
    case OutputFormat::bbcode:
      return "[url=" + bbcode_address(viewer) + "][img]" + bbcode_address(image) + "[/img][/url]";
    case OutputFormat::markdown:
      return "[![" + markdown_text(stem) + "](" + markdown_destination(image) + ")](" +
             markdown_destination(viewer) + ")";
    case OutputFormat::html:
      return "<a href=\"" + escape_html(viewer) + "\"><img src=\"" + escape_html(image) +
             "\" alt=\"" + html_line_text(stem) + "\" /></a>";
  }
  return "";
}

}  // namespace tolva
