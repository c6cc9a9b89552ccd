#include "native_commands.h"

#include "command_args.h"
#include "expand.h"
#include "export_txt.h"
#include "upload/upload_image.h"
#include "xlsx/export_xlsx.h"

namespace tolva {

void install_native_commands(CommandTable& table, Services& services) {
  // The call's place in the gate's line is taken as the call is received; a call whose arguments
  // are refused gives it up.
  table.add_received("upload_image", [&services]() -> AsyncCommand {
    auto place = std::make_shared<UploadGate::Place>(upload_gate().take_place());
    return [&services, place](const Json& raw, Reply reply) {
      UploadGate::Place mine = std::move(*place);
      auto args = decode_upload_args(raw);
      if (!args) {
        mine.drop();
        return reply(std::move(args).take_error());
      }
      upload_image(std::move(args).value(), services, std::move(mine),
                   [reply](UploadResult result) { reply(Json(to_json(result))); });
    };
  });

  // Local file work, one call at a time in call order, off the main thread.
  table.add_serial("expand_image_paths", [](const Json& raw) -> Result<Json> {
    auto args = decode_expand_args(raw);
    if (!args) return std::move(args).take_error();
    return Json(expand_image_paths(args->paths));
  });

  table.add_serial("export_txt", [](const Json& raw) -> Result<Json> {
    auto args = decode_export_txt_args(raw);
    if (!args) return std::move(args).take_error();
    auto written = export_txt(args->path, args->content);
    if (!written) return std::move(written).take_error();
    return Json(nullptr);
  });

  table.add_serial("export_xlsx", [](const Json& raw) -> Result<Json> {
    auto args = decode_export_xlsx_args(raw);
    if (!args) return std::move(args).take_error();
    auto written = export_xlsx(*args);
    if (!written) return std::move(written).take_error();
    return Json(nullptr);
  });
}

}  // namespace tolva
