// The album commands: the albums overview (with the one-time import of the old albums list), the
// files of one album, a new album, and the four acting ones (add, take out, rebuild, delete
// everywhere), which run under the maintenance lock and only while acting on the real folders.
#pragma once

#include <string>
#include <string_view>

#include "commands/command.h"

namespace quib::commands {

inline constexpr std::string_view kAlbumsTestMode =
    "Quib está en modo prueba: tu sistema de almacenamiento sigue encargándose de los álbumes.";

Answer body_albums_overview(const Call& call);
Answer body_album_files(const Call& call);
Answer body_album_create(const Call& call);
Answer body_album_add(const Call& call);
Answer body_album_remove(const Call& call);
Answer body_album_delete_everywhere(const Call& call);
Answer body_albums_rebuild(const Call& call);

}  // namespace quib::commands
