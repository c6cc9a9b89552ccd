// The upload engine's rules on their own: the answer reader, the form's file-name escaping, the
// allow-list, the viewer address fall-back, the gate's order, the settings look-up, and the
// result formats against the shared vectors, read back by the formats' own readers.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/settings.h"
#include "core/upload/allow_list.h"
#include "core/upload/answer.h"
#include "core/upload/gate.h"
#include "core/upload/multipart.h"
#include "core/upload/result_format.h"
#include "core/upload/reuse.h"
#include "core/upload/viewer.h"
#include "core/upload/white_space.h"
#include "run_cli.h"
#include "temp_dir.h"

namespace tolva {
namespace {

// A readable answer in a compact form: image url|viewer|id|medium|thumb ; error message.
std::string summary(const std::optional<CheveretoResponse>& r) {
  // A null result and a readable answer with neither image nor error must print differently:
  // "unreadable" against "no image; no error". The table below relies on that to tell a refused
  // body from an empty object.
  if (!r) return "unreadable";
  // A missing optional prints as "-", while a present but empty string would leave nothing between
  // the bars, so the two stay apart in a failure message.
  auto opt = [](const std::optional<std::string>& s) { return s ? *s : "-"; };
  std::string out;
  if (r->image) {
    const auto& i = *r->image;
    out = "image " + i.url + "|" + opt(i.url_viewer) + "|" + opt(i.id_encoded) + "|" +
          (i.medium ? i.medium->url : "-") + "|" + (i.thumb ? i.thumb->url : "-");
  } else {
    out = "no image";
  }
  return out + "; " + (r->error ? "error " + r->error->message : "no error");
}

// Each body is read by read_answer and flattened by summary, so one string comparison covers the
// image fields and the error together. The array rows hold the same record by position: image
// first, error second, with the image's members in the order url, viewer, id, medium, thumb.
TEST(AnswerReader, Cases) {
  struct Case {
    const char* body;
    const char* want;
  } cases[] = {
      {R"({"extra":[1,{"a":null}],"image":{"url":"U","size":12}})", "image U|-|-|-|-; no error"},
      {R"({"error":"M"})", "unreadable"},
      {R"({"error":{"message":"M","code":7}})", "no image; error M"},
      {R"({"image":{"url":"U","medium":{}}})", "unreadable"},
      {R"({"image":{"url":"U","medium":null}})", "image U|-|-|-|-; no error"},
      {R"({"image":{"URL":"U"}})", "unreadable"},
      {R"({"image":null,"error":null})", "no image; no error"},
      {"{}", "no image; no error"},
      {" \n\t{} \r\n", "no image; no error"},
      {"<html></html>", "unreadable"},
      {"plain text", "unreadable"},
      {"", "unreadable"},
      {R"({"image":{"url":"U"}} {})", "unreadable"},
      {R"({"image":{"url":"U"}}x)", "unreadable"},
      {"[]", "unreadable"},
      {"null", "unreadable"},
      {R"([null, {"message": "m"}])", "no image; error m"},
      {R"([null])", "unreadable"},
      {R"([["U", "V", "I", ["M"], ["T"]], null])", "image U|V|I|M|T; no error"},
      {R"([["U", "V", "I", ["M"]], null])", "unreadable"},
      {R"({"image":{"url":"U","url_viewer":7}})", "unreadable"},
      {R"({"image":{"url":"U","id_encoded":null,"url_viewer":null}})", "image U|-|-|-|-; no error"},
      {R"({"error":{"message":null}})", "unreadable"},
      // A record key twice in one object is unreadable; repeats in skipped members are not read.
      {R"({"image":{"url":"U","url":"V"}})", "unreadable"},
      {R"({"image":{"url":"U"},"image":{"url":"V"}})", "unreadable"},
      {R"({"error":{"message":"a","message":"b"}})", "unreadable"},
      {R"({"image":{"url":"U","size":1,"size":2},"x":{"a":1,"a":2}})", "image U|-|-|-|-; no error"},
      // The service's form for a variant it did not make: every member null.
      {R"({"image":{"url":"U","medium":{"filename":null,"name":null,"mime":null,"extension":null,"url":null},"thumb":{"url":"T","name":"t"}}})",
       "image U|-|-|-|T; no error"},
      {R"({"image":{"url":"U","thumb":{"url":null}}})", "image U|-|-|-|-; no error"},
      {R"({"image":{"url":"U","thumb":[null]}})", "image U|-|-|-|-; no error"},
      {R"({"image":{"url":"U","thumb":{"url":5}}})", "unreadable"},
      {R"({"image":{"url":"U","thumb":{"name":"t"}}})", "unreadable"},
      {R"({"image":{"url":null}})", "unreadable"},
      {R"({"image":{"url":1}})", "unreadable"},
      {R"({"image":"U"})", "unreadable"},
      {R"({"image":{"url":"U","medium":{"url":"M","url":"N"}}})", "unreadable"},
  };
  // The rows have no names, so the body itself is streamed to identify the one that failed.
  for (const auto& c : cases) EXPECT_EQ(summary(read_answer(c.body)), c.want) << c.body;

  // Both deep bodies have balanced brackets, so depth is what sets them apart from the rows above.
  // 200 nested arrays as the whole body must come back as unreadable.
  std::string deep(200, '[');
  EXPECT_EQ(summary(read_answer(deep + std::string(200, ']'))), "unreadable");
  // Here the nesting sits in a member that the reader skips. 100 arrays inside the outer object
  // must not stop the image after them from being read.
  std::string nested =
      R"({"x":)" + std::string(100, '[') + std::string(100, ']') + R"(,"image":{"url":"U"}})";
  EXPECT_EQ(summary(read_answer(nested)), "image U|-|-|-|-; no error");
}

TEST(MultipartForm, FileNameEscapingAndParts) {
  EXPECT_EQ(escape_form_file_name("a\"b.png"), "a\\\"b.png");
  // The backslash is doubled, and the carriage return and line feed each stay as raw bytes with a
  // backslash put before them. Non-ASCII letters and an existing %20 pass through unchanged, so
  // nothing is percent-encoded.
  EXPECT_EQ(escape_form_file_name("c\\d\re\nf ü%20.png"), "c\\\\d\\\re\\\nf ü%20.png");

  // The empty first argument still produces a "key" part, with an empty body, and the absent third
  // argument adds no part.
  auto form = build_upload_form("", "x.png", std::nullopt);
  const std::string b = form.boundary;
  EXPECT_EQ(form.content_type, "multipart/form-data; boundary=" + b);
  // The form holds only what surrounds the file's bytes. The head ends after the blank line that
  // closes the source part's header, and the tail starts with the line break before the closing
  // boundary, so head, content and tail joined in that order make the whole body.
  EXPECT_EQ(form.head + "BYTES" + form.tail,
            "--" + b + "\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\n\r\n--" + b +
                "\r\nContent-Disposition: form-data; name=\"format\"\r\n\r\njson\r\n--" + b +
                "\r\nContent-Disposition: form-data; name=\"source\"; filename=\"x.png\"\r\n\r\n"
                "BYTES\r\n--" +
                b + "--\r\n");
  // "BYTES" is five characters, so length(5) must equal the size of the joined text. A caller can
  // therefore know the body's length from the file size alone.
  EXPECT_EQ(form.length(5), (form.head + "BYTES" + form.tail).size());
  // The arguments are the same as before, so the difference must come from a fresh boundary for
  // each form.
  EXPECT_NE(build_upload_form("", "x.png", std::nullopt).boundary, b);
}

TEST(AllowList, Hosts) {
  struct Case {
    const char* address;
    bool allowed;
  } cases[] = {
      {"https://tolva.example/api/1/upload", true},
      {"  https://tolva.example/api/1/upload \t", true},
      {"\xC2\xA0https://tolva.example/\xE3\x80\x80", true},  // no-break and ideographic spaces
      {"HTTP://TOLVAIMG.EXAMPLE/x", true},
      {"https://a.b.tolvapic.example/", true},
      {"https://.tolvapic.example/", true},  // "." + a listed name, as the page accepts it
      {"https://..tolvapic.example/", true},
      {"https://tolvacdn.example:8443/", true},
      {"https://u:p@tolva-upload.example/", true},
      {"https://tolvahost.example?x", true},
      {"https://xn--tolva-upload.example/", false},
      {"https://xtolva.example/", false},
      {"https://tolva.example.evil.example/", false},
      {"https://evil.example/tolva.example", false},
      {"https://tolva.example@evil.example/", false},
      {"ftp://tolva.example/", false},
      {"ws://tolva.example/", false},
      {"file://tolva.example/x", false},
      {"https://127.0.0.1/", false},
      {"https://[::1]/", false},
      {"tolva.example", false},
      {"", false},
      {"http://", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_service_url(c.address), c.allowed) << c.address;
}

// A non-blank id_encoded, trimmed, names the image; otherwise the last path segment of the image
// url does, without its extension and then without ".md" or ".th". So "ab12C.md.png" becomes
// "ab12C.md" and then "ab12C". The scheme and host come from the api address, whose user part,
// port, path and query are left out. No usable name or no usable api address gives no result.
TEST(ViewerFallback, Cases) {
  struct Case {
    const char* url;
    std::optional<std::string> id_encoded;
    const char* api;
    std::optional<std::string> want;
  } cases[] = {
      {"https://tolvacdn.example/images/ab12C.md.png", " ", "https://tolva.example/api/1/upload",
       "https://tolva.example/i/ab12C"},
      {"https://tolvacdn.example/images/ab12C.th.jpg", std::nullopt,
       "http://u:p@tolvaimg.example:81/a?b#c", "http://tolvaimg.example/i/ab12C"},
      {"https://tolvacdn.example/x.y.png?q=1#f", std::nullopt, "https://tolva.example/",
       "https://tolva.example/i/x.y"},
      {"https://tolvacdn.example/.png", std::nullopt, "https://tolva.example/",
       "https://tolva.example/i/.png"},
      {"https://tolvacdn.example/a/..", std::nullopt, "https://tolva.example/", std::nullopt},
      {"https://tolvacdn.example/a%20b.png", std::nullopt, "https://tolva.example/",
       "https://tolva.example/i/a%20b"},
      {"https://tolvacdn.example/.md.png", std::nullopt, "https://tolva.example/", std::nullopt},
      {"https://tolvacdn.example/images/", std::nullopt, "https://tolva.example/", std::nullopt},
      {"https://tolvacdn.example", std::nullopt, "https://tolva.example/", std::nullopt},
      {"mailto:a@tolva.example", std::nullopt, "https://tolva.example/", std::nullopt},
      {"not a url", std::nullopt, "https://tolva.example/", std::nullopt},
      {"", std::nullopt, "https://tolva.example/", std::nullopt},
      {"", " Qq1 ", "https://TOLVA.example/", "https://tolva.example/i/Qq1"},
      {"https://tolvacdn.example/noext", std::nullopt, " https://tolva.example/ ",
       "https://tolva.example/i/noext"},
      {"https://tolvacdn.example/x.png", std::nullopt, "", std::nullopt},
  };
  // In the row for ".png" the leading dot does not start an extension, so the name stays whole. In
  // the row for ".md.png" removing both suffixes leaves nothing, so there is no address.
  for (const auto& c : cases) {
    CheveretoImage image;
    image.url = c.url;
    image.id_encoded = c.id_encoded;
    EXPECT_EQ(fallback_viewer_address(image, c.api), c.want) << c.url << " at " << c.api;
  }
}

// The parts of a reuse decision that are pure: the key's fingerprint (as Python's hashlib makes
// it), the account id of an upload that names none, the request's shape, the expiry deadline and
// which image addresses are links.
TEST(Reuse, FingerprintIdentityShapeExpiryAndLinks) {
  // value_or turns a missing fingerprint into an ordinary mismatch, so the test fails with a
  // message rather than reading an empty optional.
  EXPECT_EQ(api_key_fingerprint("Key-Alpha-7Qx93").value_or(""),
            "4708d376cab3bab8f498d8d3f978f8170992541848630fbfac8214915a734f4c");
  EXPECT_EQ(api_key_fingerprint("").value_or(""),
            "5bed94b91c220fce1c956fa75c88cd1dc70e4d319c2cda34ec6361fdf27c04ae");
  // The id is the upload address, then "#key-", then the first 16 characters of the fingerprint.
  // The key itself does not appear in it.
  EXPECT_EQ(unnamed_account_id("https://tolva.example/api/1/upload",
                               api_key_fingerprint("Key-Alpha-7Qx93").value_or("")),
            "https://tolva.example/api/1/upload#key-4708d376cab3bab8");
  // Nothing that may hold a secret: no user part, no query.
  EXPECT_EQ(unnamed_account_id("https://me:pw@tolva.example:8443/api/1/upload?key=Key-Alpha",
                               api_key_fingerprint("Key-Alpha-7Qx93").value_or("")),
            "https://tolva.example:8443/api/1/upload#key-4708d376cab3bab8");
  // The "@" sits in the query, so it must not be taken as the end of a user part, which would lose
  // the host. The 17-character fingerprint shows the cut at 16.
  EXPECT_EQ(unnamed_account_id("https://tolva.example/up?k=a@b", "0123456789abcdef0"),
            "https://tolva.example/up#key-0123456789abcdef");

  // Requests that send the same form describe the same link; any field, the album, location
  // handling or guest-ness makes another.
  UploadOptions none, empty_texts, width, other_width, expiry, tags;
  // Texts set to the empty string must describe the same request as texts that were never set,
  // which the comparison with plain checks.
  empty_texts.title = "";
  empty_texts.tags = "";
  width.width = 16;
  other_width.width = 17;
  expiry.expiration = "PT5M";
  tags.tags = "a";
  const std::string plain = made_descriptor(false, false, std::nullopt, none);
  EXPECT_EQ(made_descriptor(false, false, std::nullopt, empty_texts), plain);
  // Each entry differs from plain in one input. "A\xFF" and "A\xFE" are not valid UTF-8 and differ
  // only in the bad byte, so a descriptor that replaced bad bytes with one common mark would merge
  // them and fail here.
  const std::string kinds[] = {
      plain,
      made_descriptor(true, false, std::nullopt, none),
      made_descriptor(false, true, std::nullopt, none),
      made_descriptor(false, false, std::string("AAA"), none),
      made_descriptor(false, false, std::string("AAB"), none),
      made_descriptor(false, false, std::string("A\xFF"), none),
      made_descriptor(false, false, std::string("A\xFE"), none),
      made_descriptor(false, false, std::nullopt, width),
      made_descriptor(false, false, std::nullopt, other_width),
      made_descriptor(false, false, std::nullopt, expiry),
      made_descriptor(false, false, std::nullopt, tags),
  };
  // Comparing every pair, 55 for the 11 entries, also catches two changed requests that collide
  // with each other while both differ from plain.
  for (std::size_t i = 0; i < std::size(kinds); ++i)
    for (std::size_t j = i + 1; j < std::size(kinds); ++j)
      EXPECT_NE(kinds[i], kinds[j]) << i << " and " << j << ": " << kinds[i];

  // The deadline is this time plus a fixed number of seconds, so any starting value would do.
  const std::int64_t t = 1797685205;
  // Months count as 28 days, so P6M is 6 * 28 = 168 days, while P1Y is 365. An unknown value such
  // as P1X adds nothing: its deadline is the sending time itself, not an absent one.
  struct Expiry {
    const char* value;
    std::int64_t seconds;
  } expiries[] = {{"PT5M", 300},        {"PT15M", 900},       {"PT1H", 3600},
                  {"PT12H", 43200},     {"P1D", 86400},       {"P6D", 6 * 86400},
                  {"P1W", 7 * 86400},   {"P3W", 21 * 86400},  {"P1M", 28 * 86400},
                  {"P6M", 168 * 86400}, {"P1Y", 365 * 86400}, {"P1X", 0}};
  for (const Expiry& e : expiries)
    EXPECT_EQ(expiry_deadline(std::string(e.value), t), t + e.seconds) << e.value;
  // No expiry at all gives no deadline, which must stay distinct from the immediate deadline of an
  // unknown value.
  EXPECT_EQ(expiry_deadline(std::nullopt, t), std::nullopt);
  // The strict comparison matters: a value added to kExpirations but not understood by
  // expiry_deadline would yield exactly t and fail here.
  for (std::string_view e : kExpirations)  // every offered value has a deadline after sending
    EXPECT_GT(*expiry_deadline(std::string(e), t), t) << e;

  // The scheme is matched without regard to case, and a plain space inside the path is accepted.
  for (const char* link :
       {"https://tolvacdn.example/images/a.png", "http://h/a b.png", "HTTPS://TOLVACDN.EXAMPLE/x"})
    EXPECT_TRUE(is_link_address(std::string(link))) << link;
  // A leading space, a tab or line break anywhere, a missing scheme and a missing host are each
  // refused. The address is judged as it stands, without trimming, unlike the upload address in
  // the allow-list test.
  for (const char* not_link :
       {"", "javascript:alert(1)", "images/a.png", "//tolvacdn.example/a.png", "ftp://h/a.png",
        "data:image/png;base64,AAAA", " https://h/a.png", "https://h/a.png\n", "https://h/\ta",
        "http://"})
    EXPECT_FALSE(is_link_address(std::string(not_link))) << not_link;
  EXPECT_FALSE(is_link_address(std::nullopt));
}

TEST(WhiteSpace, TrimsUnicodeWhiteSpace) {
  // The trailing bytes are U+0085, U+2003 and U+2029 in UTF-8, so trimming has to work on whole
  // characters, not on single bytes. The space between x and y stays.
  EXPECT_EQ(trim_white_space(" \t\r\n\v\f x y \xC2\x85\xE2\x80\x83\xE2\x80\xA9"), "x y");
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B"
                             "x"),
            "\xE2\x80\x8B"
            "x");  // zero width: not white space
  EXPECT_TRUE(is_blank("\xE3\x80\x80 "));
}

TEST(UploadGate, FirstComeFirstServed) {
  UploadGate gate(2);
  std::vector<int> order;
  std::vector<UploadGate::Permit> held;
  // Each continuation keeps its permit by moving it into held; a permit destroyed at the end of
  // the call would go straight back to the gate and let the next one in.
  for (int i = 0; i < 5; ++i)
    gate.acquire([&, i](UploadGate::Permit p) {
      order.push_back(i);
      held.push_back(std::move(p));
    });
  // The first two continuations have already run by the time acquire returned, without another
  // thread. The other three are queued.
  EXPECT_EQ(order, (std::vector<int>{0, 1}));
  EXPECT_EQ(gate.waiting(), 3u);
  // Permits are given back outside the vector, which the admitted continuations grow.
  auto give_back = [&](std::size_t n) {
    std::vector<UploadGate::Permit> out(
        std::make_move_iterator(held.begin()),
        std::make_move_iterator(held.begin() + static_cast<long>(n)));
    // Only moved-from permits are erased here, so this step gives nothing back and held is settled
    // before any continuation runs.
    held.erase(held.begin(), held.begin() + static_cast<long>(n));
    // Destroying the permits runs the waiting continuations at once, on this thread, and each of
    // them appends to held.
    out.clear();
  };
  give_back(1);  // the first waiter gets it: nobody jumps the queue
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  // The returned permit goes straight to the waiter and never shows up as free.
  EXPECT_EQ(gate.free_permits(), 0u);
  // held now has the permits of 1 and 2. Returning both admits 3 and 4, which empties the queue.
  give_back(2);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(gate.waiting(), 0u);
  give_back(held.size());
  EXPECT_EQ(gate.free_permits(), 2u);
}

// Places are served in the order they were taken, whatever the order of the claims.
TEST(UploadGate, PlacesAreServedInTheOrderTaken) {
  UploadGate gate(2);
  std::vector<UploadGate::Place> places;
  for (int i = 0; i < 5; ++i) places.push_back(gate.take_place());
  EXPECT_EQ(gate.free_permits(), 0u);
  EXPECT_EQ(gate.waiting(), 3u);  // the first two places hold the permits, unclaimed
  std::vector<int> order;
  std::vector<UploadGate::Permit> held;
  // Claiming backwards, 4, 3 and 2 have no permit yet and only store their continuations. Places 1
  // and 0 already have theirs, so their continuations run inside claim.
  for (int i : {4, 3, 2, 1, 0}) {
    places[i].claim([&, i](UploadGate::Permit p) {
      order.push_back(i);
      held.push_back(std::move(p));
    });
    EXPECT_FALSE(places[i]);  // used up
  }
  EXPECT_EQ(order, (std::vector<int>{1, 0}));  // admitted as they claimed their permits
  // held grows while this loop runs: returning held[0] admits 2, whose permit becomes held[2], and
  // the next two returns admit 3 and 4.
  for (std::size_t served = 0; served < 3; ++served) {
    // The permit is moved to a local first because reset runs a continuation that appends to held,
    // which may reallocate the vector under the element being released.
    UploadGate::Permit back = std::move(held[served]);
    back.reset();
  }
  EXPECT_EQ(order, (std::vector<int>{1, 0, 2, 3, 4}));
  // Only the permits of 3 and 4 are still live. Nobody is waiting, so no continuation appends to
  // held while it is being cleared.
  held.clear();
  EXPECT_EQ(gate.free_permits(), 2u);
  EXPECT_EQ(gate.waiting(), 0u);
}

// A place given up (dropped, or destroyed unclaimed) holds nobody up, and a permit that has
// reached it goes on to the next in line at once.
TEST(UploadGate, DroppedPlacesHoldNobodyUp) {
  std::vector<std::string> admitted;
  std::vector<UploadGate::Permit> held;
  auto note = [&](std::string name) {
    // The name is captured by copy because the parameter of note is gone by the time the
    // continuation runs.
    return [&, name](UploadGate::Permit p) {
      admitted.push_back(name);
      held.push_back(std::move(p));
    };
  };
  // The permit leaves held before it is released, since its release may append the next permit to
  // the same vector.
  auto give_back_first = [&] {
    UploadGate::Permit back = std::move(held.front());
    held.erase(held.begin());
    back.reset();
  };
  // The three blocks share this single permit, so each must end with it back in the gate or the
  // next block starts from the wrong state.
  UploadGate gate(1);
  {
    SCOPED_TRACE("dropped while in line");
    gate.acquire(note("a"));
    UploadGate::Place b = gate.take_place(), c = gate.take_place();
    // The dropped place leaves the line at once, so only c is counted as waiting, and the permit
    // of a goes directly to c.
    b.drop();
    EXPECT_EQ(gate.waiting(), 1u);
    c.claim(note("c"));
    give_back_first();
    EXPECT_EQ(admitted, (std::vector<std::string>{"a", "c"}));
    give_back_first();
  }
  {
    SCOPED_TRACE("holding the permit, unclaimed");
    admitted.clear();
    // With the permit free, a takes it just by taking its place, before any claim, and b lines up
    // behind it.
    UploadGate::Place a = gate.take_place(), b = gate.take_place();
    EXPECT_EQ(gate.free_permits(), 0u);
    b.claim(note("b"));
    EXPECT_TRUE(admitted.empty());
    // Assigning an empty place drops the old one, and its permit admits b within this statement.
    a = UploadGate::Place();  // replaced: dropped
    EXPECT_EQ(admitted, (std::vector<std::string>{"b"}));
    give_back_first();
  }
  {
    SCOPED_TRACE("reached by the permit in line, then destroyed");
    admitted.clear();
    gate.acquire(note("a"));
    // The pointer lets the test destroy this place at a chosen moment, in the middle of the block.
    auto b = std::make_unique<UploadGate::Place>(gate.take_place());
    UploadGate::Place c = gate.take_place();
    c.claim(note("c"));
    give_back_first();  // reaches b, which has not claimed it
    EXPECT_EQ(gate.waiting(), 1u);
    EXPECT_EQ(admitted, (std::vector<std::string>{"a"}));
    // The permit that b had reached travels with the move, so from here on the destruction of
    // moved, or of what it is moved into, passes it on.
    UploadGate::Place moved = std::move(*b);
    b.reset();  // the moved-from place gives up nothing
    EXPECT_EQ(admitted, (std::vector<std::string>{"a"}));
    { UploadGate::Place gone = std::move(moved); }
    // The place destroyed just above still had the unclaimed permit, so c is admitted by that
    // destructor.
    EXPECT_EQ(admitted, (std::vector<std::string>{"a", "c"}));
    give_back_first();
  }
  EXPECT_EQ(gate.free_permits(), 1u);
  EXPECT_EQ(gate.waiting(), 0u);
}

// Places taken on one thread, then claimed or dropped from several threads in a scrambled order,
// with permits given back from yet other threads: with one permit, the claimed places are
// admitted strictly in the order taken, and the permit comes back at the end.
TEST(UploadGate, ClaimsAndDropsFromManyThreads) {
  constexpr int kPlaces = 400, kThreads = 4;
  UploadGate gate(1);
  std::vector<UploadGate::Place> places;
  // Place 0 takes the only permit here and is later dropped, so nobody is admitted until a thread
  // reaches that drop.
  for (int i = 0; i < kPlaces; ++i) places.push_back(gate.take_place());
  std::vector<int> scrambled(kPlaces);
  // 7919 shares no factor with 400, so the indexes 0, 319, 238 and so on hit each place exactly
  // once. A kPlaces that is a multiple of 7919 would turn them all into 0.
  for (int i = 0; i < kPlaces; ++i) scrambled[i] = (i * 7919) % kPlaces;  // 7919 is prime

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> admitted;
  std::deque<UploadGate::Permit> to_give_back;
  // The dropped places are 0, 3, up to 399, which is (400 + 2) / 3 = 134 of them, leaving 266
  // claims.
  const std::size_t claimed = kPlaces - (kPlaces + 2) / 3;  // every third place is dropped
  std::thread giver([&] {  // gives the permits back, one at a time, off the claiming threads
    std::unique_lock lock(mutex);
    // Both conditions are needed: after the last admission one permit is still queued, and it must
    // go back before the thread ends or the final count of free permits would be wrong.
    while (admitted.size() < claimed || !to_give_back.empty()) {
      if (to_give_back.empty()) {
        // Nothing to give back for this long means the line has stalled: the checks below fail.
        if (!changed.wait_for(lock, std::chrono::seconds(30),
                              [&] { return !to_give_back.empty(); }))
          break;
        continue;
      }
      UploadGate::Permit p = std::move(to_give_back.front());
      to_give_back.pop_front();
      // The mutex must be free before the reset, because the reset may run a continuation on this
      // thread that locks the same non-recursive mutex.
      lock.unlock();
      p.reset();  // may admit the next in line, on this thread
      lock.lock();
    }
  });
  std::vector<std::thread> claimers;
  for (int t = 0; t < kThreads; ++t) {
    claimers.emplace_back([&, t] {
      // Each thread takes every fourth slot starting at its own number, so no two threads touch
      // the same place, and the vector no longer changes size.
      for (int k = t; k < kPlaces; k += kThreads) {
        int i = scrambled[k];
        if (i % 3 == 0) {
          places[i].drop();
          continue;
        }
        places[i].claim([&, i](UploadGate::Permit p) {
          // This may run on a claiming thread or on the giver, so the lists need the lock. Their
          // order is still well defined, as one permit admits one continuation at a time.
          std::lock_guard lock(mutex);
          admitted.push_back(i);
          to_give_back.push_back(std::move(p));
          changed.notify_all();
        });
      }
    });
  }
  for (auto& t : claimers) t.join();
  // After both joins no other thread is left, so the lists are read below without the lock.
  giver.join();

  std::vector<int> expected;
  for (int i = 0; i < kPlaces; ++i)
    if (i % 3 != 0) expected.push_back(i);
  EXPECT_EQ(admitted, expected);
  EXPECT_EQ(gate.free_permits(), 1u);
  EXPECT_EQ(gate.waiting(), 0u);
}

// The directory starts empty, so the first candidate path exists only as a name until the test
// writes a file there. That allows the same look-up to be tried before and after the user has
// settings.
TEST(Settings, LookupOrder) {
  testing_support::TempDir dir;
  setenv("XDG_CONFIG_HOME", dir.str().c_str(), 1);
  auto candidates = settings_candidates(std::nullopt);
  // Fatal on purpose, as the next checks index the first two entries.
  ASSERT_GE(candidates.size(), 2u);
  EXPECT_EQ(candidates[0], dir / "tolva-uploader/settings.json");
  EXPECT_NE(candidates[1].find("/share/tolva-uploader/settings.json"), std::string::npos);
  // A path named by the caller replaces the whole search list, so there is no fall-back to the
  // other places.
  EXPECT_EQ(settings_candidates(std::string("/x/named.json")),
            std::vector<std::string>{"/x/named.json"});

  // The build tree's copy beside the program is found while the user has none.
  auto shipped = load_guest_settings(candidates);
  ASSERT_TRUE(shipped) << shipped.error();
  EXPECT_TRUE(is_service_url(shipped->upload_url)) << shipped->upload_url;
  EXPECT_EQ(shipped->api_key.size(), 32u);

  // Once this file exists it comes first in the list and wins over the shipped copy.
  dir.file(
      "tolva-uploader/settings.json",
      R"({"guestUploadUrl": "https://tolvaimg.example/api/up/upload", "guestApiKey": "user"})");
  auto user = load_guest_settings(settings_candidates(std::nullopt));
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(user->api_key, "user");

  auto none = load_guest_settings({dir / "a.json", dir / "b.json"});
  // The message lists the paths in the order they were tried.
  EXPECT_EQ(none.error(), "Guest upload is not configured: no settings file found (looked for " +
                              (dir / "a.json") + ", " + (dir / "b.json") + ")");
  // An address or key of the wrong type, a key of nothing but spaces and a repeated member are
  // each refused with their own message, rather than read as a missing file.
  struct Bad {
    const char* text;
    const char* problem;
  } bad[] = {{"{", "not a single well-formed JSON value"},
             {"[]", "not a JSON object"},
             {R"({"guestUploadUrl": 1, "guestApiKey": "k"})", "\"guestUploadUrl\" is not a string"},
             {R"({"guestUploadUrl": "u", "guestApiKey": "  "})", "\"guestApiKey\" is empty"},
             {R"({"guestUploadUrl": "u", "guestUploadUrl": "v", "guestApiKey": "k"})",
              "an object names the same key twice"}};
  for (const auto& b : bad) {
    // The same file is rewritten for each row, so the path in the message stays the same and only
    // the problem changes.
    std::string path = dir.file("bad.json", b.text);
    EXPECT_EQ(read_settings_file(path).error(),
              "Guest upload is not configured: settings file " + path + ": " + b.problem);
  }
  unsetenv("XDG_CONFIG_HOME");
}

// The members are passed by position, so a change to the field order of FormattedTask needs the
// same change here; the address fields could otherwise swap places.
FormattedTask task_from_vector(const Json& t) {
  return FormattedTask{t["status"] == "ok", t["fileName"],  t["url"],
                       t["urlViewer"],      t["mediumUrl"], t["thumbUrl"]};
}

TEST(ResultFormats, SharedVectors) {
  std::ifstream in(std::string(TOLVA_FIXTURES) + "/format_vectors.json");
  Json vectors = Json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  // Without a lower bound, an emptied vector file would let the loops below pass without checking
  // anything.
  ASSERT_GT(vectors["formatted"].size(), 20u);
  for (const auto& v : vectors["formatted"]) {
    FormattedTask task = task_from_vector(v["task"]);
    auto format = output_format_named(v["format"].get<std::string>());
    auto size = image_size_named(v["size"].get<std::string>());
    // Both look-ups return optionals that are dereferenced on the next line, so an unknown name in
    // the vectors has to stop the test here.
    ASSERT_TRUE(format && size) << v["name"];
    EXPECT_EQ(formatted_output(task, *format, *size), v["expected"].get<std::string>())
        << v["name"];
  }
  for (const auto& v : vectors["stems"])
    EXPECT_EQ(strip_extension(v["fileName"].get<std::string>()), v["expected"].get<std::string>());
  for (const auto& v : vectors["escapeHtml"])
    EXPECT_EQ(escape_html(v["input"].get<std::string>()), v["expected"].get<std::string>());
  // Format names are matched with case: "viewer" is known, "Viewer" is not.
  EXPECT_FALSE(output_format_named("Viewer"));
  EXPECT_FALSE(image_size_named("large"));
}

// What the reader of `format` must find in a hostile case's text (the vector's "read" member).
Json expected_reading(const Json& read, const std::string& format) {
  // A vector may give a reading for one format only. For markdown the key "markdownViewer" is used
  // when present, otherwise the general "viewer".
  auto pick = [&](const char* which, const char* fallback) {
    std::string key = format + which;
    return read.contains(key) ? read[key] : read[fallback];
  };
  Json viewer = pick("Viewer", "viewer"), image = pick("Image", "image");
  // The shape is the nesting of the parsed elements, so a name that broke out of the alt text and
  // added a node would change it even if the link still read back correctly.
  if (format == "markdown")
    return Json{{"link", viewer},
                {"image", image},
                {"alt", read["alt"]},
                {"shape", "document(paragraph(link(image(text))))"}};
  // The exact attribute lists and the empty data also catch an injected attribute or stray text
  // that would leave href, src and alt intact.
  if (format == "html")
    return Json{{"shape", "a(img)"},  {"data", ""},
                {"href", viewer},     {"src", image},
                {"alt", read["alt"]}, {"attributes", Json::parse(R"([["href"],["src","alt"]])")}};
  // Reached for bbcode, the one other format that is read back; it carries no alt text.
  return Json{{"shape", "url(img)"}, {"url", viewer}, {"img", image}};
}

TEST(ResultFormats, HostileNamesAndAnswersKeepEachFormatsShape) {
  std::ifstream in(std::string(TOLVA_FIXTURES) + "/format_vectors.json");
  Json vectors = Json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_GE(vectors["hostile"].size(), 15u);
  const char* const kFormats[] = {"viewer", "direct", "bbcode", "markdown", "html"};
  Json texts = Json::array();
  // Filled in step with texts, so reading i belongs to case i. The pointers refer into vectors,
  // which must stay unchanged until the last loop is done.
  std::vector<std::pair<const Json*, std::string>> read_cases;
  for (const auto& v : vectors["hostile"]) {
    const std::string name = v["name"];
    FormattedTask task = task_from_vector(v["task"]);
    auto size = image_size_named(v["size"].get<std::string>());
    ASSERT_TRUE(size) << name;
    for (const char* format_name : kFormats) {
      auto format = output_format_named(format_name);
      std::string text = formatted_output(task, *format, *size);
      EXPECT_EQ(text, v["expected"][format_name].get<std::string>()) << name << ": " << format_name;
      // A line break in a name or address must not split the result over several lines.
      EXPECT_EQ(text.find_first_of("\n\r\t\f"), std::string::npos) << name << ": " << format_name;
      // The text is empty exactly when missing_address says so, so the two functions must agree on
      // every case.
      EXPECT_EQ(text.empty(), missing_address(task, *format, *size)) << name << ": " << format_name;
      std::string_view f(format_name);
      // Viewer and direct results have no markup to parse, and an empty text has nothing to read
      // back.
      if (text.empty() || f == "viewer" || f == "direct") continue;
      texts.push_back(Json{{"format", format_name}, {"text", text}});
      read_cases.emplace_back(&v, format_name);
    }
  }
  testing_support::TempDir dir;
  // The texts reach the reader through a file on its standard input, so their quotes and other
  // special characters never become part of the shell command.
  std::string input = dir.file("texts.json", to_json_text(texts));
  auto run = testing_support::run_shell("/usr/bin/python3 " +
                                        testing_support::shell_quote(TOLVA_FORMAT_READER) + " < " +
                                        testing_support::shell_quote(input));
  ASSERT_EQ(run.status, 0) << run.out;
  Json readings = Json::parse(run.out);
  // Checked before the loop because readings is indexed by the position of each case.
  ASSERT_EQ(readings.size(), read_cases.size());
  for (std::size_t i = 0; i < read_cases.size(); ++i) {
    const auto& [v, format] = read_cases[i];
    Json want = expected_reading((*v)["read"], format);
    // Only the wanted keys are compared, so further members in the reader's output do not fail the
    // test.
    for (const auto& [key, value] : want.items())
      EXPECT_EQ(readings[i][key], value) << (*v)["name"] << ": " << format << " read back, " << key;
  }
}

TEST(ResultFormats, WebAddressesAreAbsoluteHttpOrHttpsAsSerialised) {
  // A null second member means that no address may be returned. The accepted rows show the
  // rewriting: scheme and host in lower case, outer spaces trimmed, inner spaces as %20, a line
  // break removed and an empty fragment kept.
  const std::pair<const char*, const char*> cases[] = {
      {"https://tolva.example/i/a", "https://tolva.example/i/a"},
      {" HTTP://Tolva.Example/a b#c d ", "http://tolva.example/a%20b#c%20d"},
      {"https://tolva.example/a\nb", "https://tolva.example/ab"},
      {"https://tolva.example/x#", "https://tolva.example/x#"},
      {"javascript:alert(1)", nullptr},
      {"data:text/html,x", nullptr},
      {"ftp://tolva.example/x", nullptr},
      {"/i/relative", nullptr},
      {"//tolva.example/i/x", nullptr},
      {"", nullptr},
  };
  for (const auto& [input, want] : cases) {
    auto got = web_address(input);
    if (want)
      EXPECT_EQ(got.value_or("(none)"), want) << input;
    else
      EXPECT_FALSE(got) << input;
  }
}

}  // namespace
}  // namespace tolva
