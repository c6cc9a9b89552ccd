#include "upload_image.h"

#include <cstdint>
#include <memory>

#include "../fs/read_file.h"
#include "../paths.h"
#include "../settings.h"
#include "../utf8.h"
#include "allow_list.h"
#include "answer.h"
#include "gate.h"
#include "http.h"
#include "multipart.h"
#include "proxy.h"
#include "viewer.h"
#include "white_space.h"

namespace tolva {
namespace {

constexpr const char* kInvalidApiUrl = "Please check the valid API URL in your account dashboard";

Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// The largest file sent: far above what the service takes, low enough that a mistaken path (a
// disk image, a sparse file) fails at once instead of streaming for hours.
constexpr std::uint64_t kMaxFileSize = std::uint64_t{4} << 30;

// Opens the image for sending; the failure text follows "Failed to read local file: ".
Result<fs::ReadFile> open_image(const std::string& path) {
  auto file = fs::ReadFile::open(path);
  if (file && file->size() > kMaxFileSize) return fail("The file is larger than 4 GiB");
  return file;
}

// One upload in flight; owned by the callbacks that carry it from step to step.
struct Job {
  UploadArgs args;
  Services& services;
  std::function<void(UploadResult)> done;
  std::string file_name;
  std::string address;      // trimmed, as chosen
  std::string request_url;  // the address as the URL rules serialise it: what is requested
  std::string key;
  std::optional<std::string> album_id;
  UploadGate::Place place;  // until the upload claims it
  UploadGate::Permit permit;

  void finish(UploadResult result) {
    result.file_path = args.file_path;
    result.file_name = file_name;
    place.drop();    // refused before the gate: the line goes on without this call
    permit.reset();  // the result is formed: the permit goes back before the answer leaves
    done(std::move(result));
  }
  void fail_with(std::string message) {
    UploadResult result;
    result.error = std::move(message);
    finish(std::move(result));
  }
};

void decide(const std::shared_ptr<Job>& job, HttpOutcome outcome) {
  if (auto* failure = std::get_if<HttpFailure>(&outcome)) {
    const char* lead = failure->stage == HttpFailure::Stage::body ? "Failed to read response body: "
                                                                  : "Network request failed: ";
    if (failure->stage == HttpFailure::Stage::file)
      return job->fail_with("Failed to read local file: " + failure->chain);
    return job->fail_with(lead + failure->chain);
  }
  auto& answer = std::get<HttpAnswer>(outcome);
  const std::string status = std::to_string(answer.status);
  auto response = read_answer(utf8_lossy(answer.body));
  if (!response) return job->fail_with("Server returned non-JSON response (HTTP " + status + ")");
  bool ok_status = answer.status >= 200 && answer.status <= 299;
  if (!ok_status || !response->image) {
    if (response->error) return job->fail_with(response->error->message);
    return job->fail_with("Upload failed (HTTP " + status + ")");
  }
  const CheveretoImage& image = *response->image;
  UploadResult result;
  result.success = true;
  result.url = image.url;
  if (image.url_viewer && !is_blank(*image.url_viewer))
    result.url_viewer = image.url_viewer;
  else
    result.url_viewer = fallback_viewer_address(image, job->address);
  auto variant = [&image](const std::optional<CheveretoSizeInfo>& size) {
    return (size && !is_blank(size->url)) ? size->url : image.url;
  };
  result.medium_url = variant(image.medium);
  result.thumb_url = variant(image.thumb);
  job->finish(std::move(result));
}

void send(const std::shared_ptr<Job>& job, fs::ReadFile file, HttpRoute route) {
  auto client = HttpClient::shared();
  if (!client) return job->fail_with(client.error());
  UploadForm form = build_upload_form(job->key, job->file_name, job->album_id);
  HttpPost post{.url = job->request_url,
                .content_type = form.content_type,
                .head = std::move(form.head),
                .file = std::move(file),
                .tail = std::move(form.tail),
                .route = std::move(route)};
  Runtime& runtime = job->services.runtime;
  (*client)->post(std::move(post), [job, &runtime](HttpOutcome outcome) {
    auto shared = std::make_shared<HttpOutcome>(std::move(outcome));
    runtime.spawn([job, shared] { decide(job, std::move(*shared)); });
  });
}

}  // namespace

Json to_json(const UploadResult& r) {
  Json out = Json::object();
  out["filePath"] = r.file_path;
  out["fileName"] = r.file_name;
  out["success"] = r.success;
  out["url"] = optional_text(r.url);
  out["urlViewer"] = optional_text(r.url_viewer);
  out["mediumUrl"] = optional_text(r.medium_url);
  out["thumbUrl"] = optional_text(r.thumb_url);
  out["error"] = optional_text(r.error);
  return out;
}

void upload_image(UploadArgs args, Services& services, UploadGate::Place place,
                  std::function<void(UploadResult)> done) {
  auto job = std::make_shared<Job>(
      Job{std::move(args), services, std::move(done), {}, {}, {}, {}, {}, std::move(place), {}});
  job->file_name = std::string(paths::file_name(job->args.file_path).value_or("image.jpg"));

  if (job->args.is_guest) {
    auto settings = load_guest_settings(settings_candidates(services.settings_file));
    if (!settings) return job->fail_with(settings.error());
    job->address = std::string(trim_white_space(settings->upload_url));
    job->key = std::move(settings->api_key);
  } else {
    job->address = std::string(trim_white_space(job->args.api_url));
    job->key = job->args.api_key;
    if (job->args.album_id && !is_blank(*job->args.album_id)) job->album_id = job->args.album_id;
  }
  auto allowed = service_url(job->address);
  if (!allowed) return job->fail_with(kInvalidApiUrl);
  job->request_url = std::move(allowed->href);

  UploadGate::Place place_in_line = std::move(job->place);
  place_in_line.claim([job](UploadGate::Permit permit) {
    job->permit = std::move(permit);
    job->services.runtime.spawn_blocking([job] {
      auto file = open_image(job->args.file_path);
      if (!file) return job->fail_with("Failed to read local file: " + file.error());
      // Here, off the window's thread: the desktop's answer may take a PAC file's download.
      auto route = upload_route(job->services.desktop_proxy, job->request_url);
      if (!route) {
        return job->fail_with("Network request failed: " +
                              http_request_failure(job->request_url, route.error()));
      }
      send(job, std::move(file).value(), std::move(route).value());
    });
  });
}

std::uint64_t upload_bytes_sent() {
  return http_bytes_sent();
}

}  // namespace tolva
