// Any bytes as an address, through the URL parser, the allow-list check and the viewer address
// fall-back. What is checked:
// - a parsed URL is well-formed: a lower-case scheme, a serialisation that starts with it, a host
//   of printable ASCII (lower case and free of forbidden code points for http-like schemes), and
//   parsing the serialisation again gives the same scheme, host, path kind and last segment;
// - the allow-list accepts an address exactly when its trimmed text parses with scheme http or
//   https and a host that equals one of the service's host names or ends with a dot and one of
//   them (decided here from the parsed host, independently of the check), and an accepted
//   address's serialisation is accepted again and names, to libcurl's own URL parser (which is
//   what the request is made with), the same scheme and host;
// - the viewer address fall-back yields a trimmed, non-empty identifier taken from the last path
//   segment, and a viewer address made of the parsed request address's scheme and host;
// - the result formats: a web address exists exactly for an http or https parse, holds only
//   printable ASCII without angle brackets, and reads back as itself; with the bytes as
//   file name and every address, no format's text holds a line break, a tab, U+2028 or U+2029,
//   and a BBCode text holds its brackets only where its tags are.
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/service_hosts.h"
#include "core/upload/allow_list.h"
#include "core/upload/result_format.h"
#include "core/upload/url.h"
#include "core/upload/viewer.h"
#include "core/upload/white_space.h"

namespace {

namespace url = tolva::url;

void check(bool condition) {
  if (!condition) std::abort();
}

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

void check_well_formed(const url::Url& u) {
  check(!u.scheme.empty() && u.scheme[0] >= 'a' && u.scheme[0] <= 'z');
  for (char c : u.scheme) check(is_scheme_char(c));
  check(u.href.starts_with(u.scheme + ":"));
  const bool special = url::is_special_scheme(u.scheme);
  check(!(u.opaque_path && special));
  check(!u.opaque_path || u.last_segment.empty());
  if (special) check(u.host.has_value());
  if (!u.host) return;
  const std::string& host = *u.host;
  for (unsigned char c : host) check(c > 0x20 && c < 0x7F);
  if (special && u.scheme != "file") check(!host.empty());
  if (!special) return;
  if (!host.empty() && host.front() == '[') {
    check(host.back() == ']' && host.size() > 2);
    for (char c : std::string_view(host).substr(1, host.size() - 2))
      check((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':');
    return;
  }
  for (char c : host) {
    check(!(c >= 'A' && c <= 'Z'));
    check(std::string_view("#%/:<>?@[\\]^|").find(c) == std::string_view::npos);
  }
}

bool listed_or_below(std::string_view host) {
  for (std::string_view name : tolva::kServiceHosts) {
    if (host == name) return true;
    if (host.size() > name.size() && host.ends_with(name) &&
        host[host.size() - name.size() - 1] == '.')
      return true;
  }
  return false;
}

bool expected_allowed(const std::optional<url::Url>& u) {
  return u && (u->scheme == "http" || u->scheme == "https") && u->host && listed_or_below(*u->host);
}

struct CurlUrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};

// The part libcurl reads from `href`; none when it refuses the address.
std::optional<std::string> curl_part(const std::string& href, CURLUPart part) {
  std::unique_ptr<CURLU, CurlUrlFree> u(curl_url());
  check(u != nullptr);
  if (curl_url_set(u.get(), CURLUPART_URL, href.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* raw = nullptr;
  if (curl_url_get(u.get(), part, &raw, 0) != CURLUE_OK) return std::nullopt;
  std::unique_ptr<char, CurlFree> text(raw);
  return std::string(text.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string_view trimmed = tolva::trim_white_space(text);
  const auto parsed = url::parse(trimmed);

  if (parsed) {
    check_well_formed(*parsed);
    auto again = url::parse(parsed->href);
    check(again.has_value());
    check(again->scheme == parsed->scheme && again->host == parsed->host &&
          again->opaque_path == parsed->opaque_path && again->last_segment == parsed->last_segment);
  }

  // Allow-list.
  const bool allowed = tolva::is_service_url(text);
  check(allowed == expected_allowed(parsed));
  if (allowed) {
    check(tolva::is_service_url(parsed->href));
    std::string upper = *parsed->host;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    check(tolva::is_service_host(upper));
    // libcurl may refuse what the standard allows in a host (such as "}"); then nothing is sent.
    auto host = curl_part(parsed->href, CURLUPART_HOST);
    if (host) {
      check(*host == *parsed->host);
      check(curl_part(parsed->href, CURLUPART_SCHEME) == parsed->scheme);
    }
  }

  // The identifier derived from the image address.
  tolva::CheveretoImage image;
  image.url = std::string(text);
  if (auto id = tolva::image_identifier(image)) {
    check(parsed && !parsed->opaque_path);
    check(!id->empty() && tolva::trim_white_space(*id) == *id);
    check(parsed->last_segment.find(*id) != std::string::npos);
  }
  image.id_encoded = std::string(text);
  auto given = tolva::image_identifier(image);
  if (!tolva::is_blank(text)) check(given == std::string(trimmed));

  // The viewer address from this text as the request address.
  tolva::CheveretoImage known;
  known.url = "https://tolvacdn.example/images/Ab1.md.png";
  auto viewer = tolva::fallback_viewer_address(known, text);
  if (parsed && parsed->host && !parsed->host->empty()) {
    check(viewer == parsed->scheme + "://" + *parsed->host + "/i/Ab1");
  } else {
    check(!viewer);
  }

  // The result formats.
  const auto web = tolva::web_address(text);
  const auto untrimmed = url::parse(text);  // the formats take the answer's text as it is
  check(web.has_value() ==
        (untrimmed && (untrimmed->scheme == "http" || untrimmed->scheme == "https")));
  if (web) {
    // A quote may stay in a host ("xn\".example"), never an angle bracket.
    for (unsigned char c : *web) check(c > 0x20 && c < 0x7F && c != '<' && c != '>');
    check(tolva::web_address(*web) == web);
  }
  tolva::FormattedTask task{true,
                            std::string(text),
                            std::string(text),
                            std::string(text),
                            std::string(text),
                            std::string(text)};
  for (auto format :
       {tolva::OutputFormat::viewer, tolva::OutputFormat::direct, tolva::OutputFormat::bbcode,
        tolva::OutputFormat::markdown, tolva::OutputFormat::html}) {
    const std::string out = tolva::formatted_output(task, format, tolva::ImageSize::full);
    check(out.empty() == !web);
    check(out.find_first_of("\n\r\t\f") == std::string::npos);
    check(out.find("\xE2\x80\xA8") == std::string::npos &&
          out.find("\xE2\x80\xA9") == std::string::npos);
    if (format == tolva::OutputFormat::bbcode && web) {
      std::string inner = out.substr(5, out.size() - 5 - 12);  // between [url= and [/img][/url]
      std::size_t cut = inner.find("][img]");
      check(cut != std::string::npos);
      inner.erase(cut, 6);
      check(inner.find_first_of("[]\"") == std::string::npos);
    }
  }
  return 0;
}
