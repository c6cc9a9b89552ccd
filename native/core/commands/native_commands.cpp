#include "native_commands.h"

#include "../command_args.h"
#include "../expand.h"
#include "../export_txt.h"
#include "../upload/engine.h"
#include "../upload/upload_args.h"
#include "../upload/upload_image.h"
#include "../xlsx/export_xlsx.h"
#include "history_commands.h"

namespace tolva {

void install_native_commands(CommandTable& table, Services& services) {
  UploadRegistry* uploads = &services.engine.registry();

  // The call's place in the gate's line is taken as the call is received, and so is its entry
  // under its requestId, so that a cancel_upload made right after the call finds it; a call
  // whose arguments are refused gives both up.
  table.add_received("upload_image", [&services, uploads](const Json& raw) -> AsyncCommand {
    auto place = std::make_shared<UploadGate::Place>(services.engine.gate().take_place());
    std::optional<std::string> id;
    if (auto it = raw.find("requestId"); it != raw.end() && it->is_string())
      id = it->get<std::string>();
    auto control = id ? uploads->add(*id) : std::make_shared<UploadControl>();
    return [&services, uploads, place, id, control](const Json& raw, Reply reply) {
      UploadGate::Place mine = std::move(*place);
      auto forget = [uploads, id, control] {
        if (id) uploads->remove(*id, control);
      };
      auto args = decode_upload_args(raw);
      if (!args) {
        mine.drop();
        forget();
        return reply(std::move(args).take_error());
      }
      // What the upload needs, as the front end has it now (it may set the event sink or the
      // settings file after installing the commands).
      UploadContext context{services.runtime,       services.engine,  services.settings_file,
                            services.desktop_proxy, services.history, &services.upload_events};
      upload_image(std::move(args).value(), std::move(context), std::move(mine), control,
                   [reply, forget](UploadResult result) {
                     forget();
                     reply(Json(to_json(result)));
                   });
    };
  });

  // Answers null at once; the upload itself answers its own call with the error "Cancelled".
  table.add_sync("cancel_upload", [uploads](const Json& raw) -> Result<Json> {
    auto args = decode_cancel_upload_args(raw);
    if (!args) return std::move(args).take_error();
    uploads->cancel(args->request_id);
    return Json(nullptr);
  });

  // Local file work, one call at a time in call order, off the main thread.
  table.add_serial("expand_image_paths", [](const Json& raw) -> Result<Json> {
    auto args = decode_expand_args(raw);
    if (!args) return std::move(args).take_error();
    // The answer travels as UTF-8 text: image files whose paths are not are set apart, and the
    // grouped form names them.
    return expand_answer(find_image_paths(args->paths, NotUtf8::set_apart), args->grouped);
  });

  table.add_serial("export_txt", [](const Json& raw) -> Result<Json> {
    auto args = decode_export_txt_args(raw);
    if (!args) return std::move(args).take_error();
    auto written = export_txt(args->path, args->content);
    if (!written) return std::move(written).take_error();
    return Json(nullptr);
  });

  table.add_serial("export_xlsx", [](Json& raw) -> Result<Json> {
    auto args = decode_export_xlsx_args(std::move(raw));
    if (!args) return std::move(args).take_error();
    auto written = export_xlsx(*args);
    if (!written) return std::move(written).take_error();
    return Json(nullptr);
  });

  install_history_commands(table, services);
}

}  // namespace tolva
