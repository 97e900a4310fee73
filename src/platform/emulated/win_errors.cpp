// The one table of Windows error codes and their Spanish system messages, and the mapping
// from host errno values to those codes.
#include "platform/emulated/win_errors.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>

namespace quib::platform::emulated {
namespace {

// Gives failures a Windows error code and a Spanish sentence for it. A host errno enters through
// errno_error, is turned into a code by code_from_errno, and goes on to win_error, which looks up
// the sentence with windows_message and pairs the two. Callers that already hold a Windows code
// start at win_error or windows_message. The table is constant and there is no other state, so
// calls may come in any order and from several threads. The lookup is a binary search and depends
// on the rows staying in ascending order of code.
struct Message {
  // Unsigned, so that HRESULTs, which have the top bit set, sort after the small codes: 0x80004005
  // follows 12175. As a signed number it would be negative and belong at the front.
  std::uint32_t code;
  // Views a string literal, which lives as long as the program, so windows_message can hand the
  // view out without copying.
  std::string_view text;
};

// Sorted by code, for the binary search below.
constexpr std::array kMessages{
    Message{0, "La operación se completó correctamente."},
    Message{1, "Función incorrecta."},
    Message{2, "El sistema no puede encontrar el archivo especificado."},
    Message{3, "El sistema no puede encontrar la ruta especificada."},
    Message{4, "El sistema no puede abrir el archivo."},
    Message{5, "Acceso denegado."},
    Message{6, "Controlador no válido."},
    Message{8, "No hay suficiente espacio de almacenamiento para procesar este comando."},
    Message{13, "Los datos no son válidos."},
    Message{14, "No hay suficiente espacio de almacenamiento para completar esta operación."},
    Message{15, "El sistema no puede encontrar la unidad especificada."},
    Message{16, "No se puede quitar el directorio."},
    Message{17, "El sistema no puede mover el archivo a una unidad de disco distinta."},
    Message{18, "No hay más archivos."},
    Message{19, "El medio está protegido contra escritura."},
    Message{20, "El sistema no puede encontrar el dispositivo especificado."},
    Message{21, "El dispositivo no está listo."},
    Message{22, "El dispositivo no reconoce el comando."},
    Message{23, "Error de datos (comprobación de redundancia cíclica)."},
    Message{29, "El sistema no puede escribir en el dispositivo especificado."},
    Message{30, "El sistema no puede leer desde el dispositivo especificado."},
    Message{31, "Uno de los dispositivos conectados al sistema no funciona."},
    Message{32,
            "El proceso no tiene acceso al archivo porque está siendo utilizado por otro "
            "proceso."},
    Message{33,
            "El proceso no tiene acceso al archivo porque otro proceso tiene bloqueada una parte "
            "del archivo."},
    Message{38, "Se ha alcanzado el final del archivo."},
    Message{39, "El disco está lleno."},
    Message{50, "No se admite la solicitud."},
    Message{53, "No se ha encontrado la ruta de acceso de la red."},
    Message{59, "Error de red inesperado."},
    Message{64, "El nombre de red especificado ya no está disponible."},
    Message{65, "Acceso de red denegado."},
    Message{67, "No se encuentra el nombre de red."},
    Message{80, "El archivo existe."},
    Message{82, "No se puede crear el directorio o el archivo."},
    Message{87, "El parámetro no es correcto."},
    Message{109, "Se ha cerrado la canalización."},
    Message{110, "El sistema no puede abrir el dispositivo o el archivo especificado."},
    Message{112, "No hay espacio suficiente en el disco."},
    Message{120, "Esta función no se admite en este sistema."},
    Message{122, "El área de datos transferida a una llamada del sistema es demasiado pequeña."},
    Message{123,
            "La sintaxis del nombre del archivo, del directorio o de la etiqueta del volumen no "
            "es correcta."},
    Message{126, "No se puede encontrar el módulo especificado."},
    Message{145, "El directorio no está vacío."},
    Message{158, "El segmento ya está desbloqueado."},
    Message{161, "La ruta especificada no es válida."},
    Message{170, "El recurso solicitado está en uso."},
    Message{183, "No se puede crear un archivo que ya existe."},
    Message{206, "El nombre del archivo o la extensión es demasiado largo."},
    Message{223, "El tamaño del archivo excede el límite permitido y no se puede guardar."},
    Message{231, "Todas las instancias de canalización están ocupadas."},
    Message{234, "Hay más datos disponibles."},
    Message{258, "Se excedió el tiempo de espera de la operación de espera."},
    Message{259, "No hay más datos disponibles."},
    Message{267, "El nombre del directorio no es válido."},
    Message{288, "Intento de liberar una exclusión mutua que no pertenece al autor de la llamada."},
    Message{740, "La operación solicitada requiere elevación."},
    Message{995,
            "La operación de E/S se anuló por una salida de subproceso o por una solicitud de "
            "aplicación."},
    Message{997, "Operación de E/S superpuesta en curso."},
    Message{1010, "La clave de registro de configuración no es válida."},
    Message{1011, "No se puede abrir la clave de registro de configuración."},
    Message{1012, "No se puede leer la clave de registro de configuración."},
    Message{1013, "No se puede escribir la clave de registro de configuración."},
    Message{1060, "El servicio especificado no existe como servicio instalado."},
    Message{1117, "No se pudo realizar la solicitud debido a un error de dispositivo de E/S."},
    Message{1142,
            "Se intentó crear más vínculos en un archivo de los que admite el sistema de "
            "archivos."},
    Message{1155,
            "No hay ninguna aplicación asociada con el archivo especificado para esta "
            "operación."},
    Message{1167, "El dispositivo no está conectado."},
    Message{1168, "Elemento no encontrado."},
    Message{1223, "El usuario canceló la operación."},
    Message{1235, "Se anuló la solicitud."},
    Message{1314, "El cliente no dispone de un privilegio requerido."},
    Message{1326, "El nombre de usuario o la contraseña no son correctos."},
    Message{1337, "La estructura del identificador de seguridad no es válida."},
    Message{1359, "Error interno."},
    Message{1392, "El archivo o directorio está dañado y no se puede leer."},
    Message{1393, "La estructura del disco está dañada y no se puede leer."},
    Message{1460, "Esta operación ha regresado porque el período de tiempo de espera expiró."},
    Message{1920, "El sistema no puede tener acceso al archivo."},
    Message{1921, "El sistema no puede resolver el nombre del archivo."},
    Message{4390, "El archivo o directorio no es un punto de reanálisis."},
    Message{4393, "La etiqueta presente en el búfer de punto de reanálisis no es válida."},
    // Windows Sockets.
    Message{10035, "No se pudo completar de inmediato una operación de socket que no bloquea."},
    Message{10048, "Solo se permite un uso de cada dirección de socket."},
    Message{10053, "Se anuló una conexión establecida por el software en su equipo host."},
    Message{10054, "Se ha forzado la interrupción de una conexión existente por el host remoto."},
    Message{10060, "Se produjo un error durante el intento de conexión ya que la parte conectada no respondió adecuadamente tras un periodo de tiempo."},
    Message{12002, "Se agotó el tiempo de espera de la operación."},
    Message{12005, "La dirección URL no es válida."},
    Message{12006, "No se reconoce el esquema de la dirección URL o no se admite."},
    Message{12007, "No se pudo resolver el nombre del servidor."},
    Message{12029, "No se pudo establecer una conexión con el servidor."},
    Message{12030, "Se terminó la conexión con el servidor de forma anómala."},
    Message{12156, "No se pudo seguir la redirección."},
    Message{12175, "Error de seguridad."},
    // HRESULTs of the COM and Windows Runtime facilities (Task Scheduler, toasts).
    Message{0x80004005, "Error no especificado"},
    Message{0x8004131A, "La tarea XML tiene un formato incorrecto."},
    Message{0x80041326, "La tarea está deshabilitada."},
    Message{0x80070002, "El sistema no puede encontrar el archivo especificado."},
    Message{0x80070005, "Acceso denegado."},
    Message{0x80070490, "Elemento no encontrado."},
    Message{0xC00CE556, "Formato no válido en el documento XML."},
};

// A row put in the wrong place stops the build here instead of making the search miss codes at run
// time. Equal neighbours still pass, because neither is less than the other; the lookup would then
// return the first of them.
static_assert(std::is_sorted(kMessages.begin(), kMessages.end(),
                             [](const Message& a, const Message& b) { return a.code < b.code; }));

// What FormatMessage cannot describe still gets a Spanish sentence.
constexpr std::string_view kUnknownMessage = "Error desconocido del sistema.";

}  // namespace

// Matches the whole 32-bit value and takes no HRESULT apart, so a wrapped code needs a row of its
// own. 5 and 0x80070005 each have one with the same text, while 0x80070003 has none and gets the
// fallback sentence although 3 is listed.
std::string_view windows_message(std::uint32_t code) {
  auto it = std::lower_bound(kMessages.begin(), kMessages.end(), code,
                             [](const Message& m, std::uint32_t c) { return m.code < c; });
  // lower_bound stops at the first row not below the code, which need not be the code itself: 9
  // stops at the row for 13 and is rejected by the comparison. A code above the last row,
  // 0xC00CE556, gives end(), so that test has to come before the iterator is read.
  if (it != kMessages.end() && it->code == code) return it->text;
  return kUnknownMessage;
}

// The view is copied into a string that the error owns. A code without a row keeps its number and
// takes only the fallback sentence, so the number still tells what happened.
OsError win_error(std::uint32_t code) { return OsError{code, std::string(windows_message(code))}; }

// Cases use the errno names because their numbers differ between hosts. Some names share a number:
// on Linux EWOULDBLOCK equals EAGAIN and ENOTSUP equals EOPNOTSUPP, so adding either as a further
// case there would not compile. A code returned from here should also have a row in kMessages, or
// its message becomes the fallback.
std::uint32_t code_from_errno(int err) {
  switch (err) {
    case 0:
      return 0;
    // The host reports ENOENT both for a missing item and for a missing folder on the way to it. A
    // caller that must tell these apart, as PathLook does with 2 and 3, cannot do so from errno
    // alone.
    case ENOENT:
      return win::kFileNotFound;
    case ENOTDIR:
      return win::kDirectory;
    case EACCES:
    case EPERM:
    // Windows answers with access denied when a folder is opened or deleted as if it were a file,
    // so EISDIR belongs with the permission errors.
    case EISDIR:
      return win::kAccessDenied;
    case EXDEV:
      return win::kNotSameDevice;
    // One code serves for every EEXIST, while platform/files.h tells 80 (CreateNew, copy_file)
    // from 183 (create_directory, rename). That choice depends on the operation, which this
    // function does not know.
    case EEXIST:
      return win::kAlreadyExists;
    case ENOTEMPTY:
      return win::kDirNotEmpty;
    case ENOSPC:
    // An exhausted quota stops a write just as a full disk does, so both give the same code.
    case EDQUOT:
      return win::kDiskFull;
    case EROFS:
      return win::kWriteProtect;
    case ENAMETOOLONG:
      return win::kFilenameTooLong;
    case EBADF:
      return win::kInvalidHandle;
    case EINVAL:
      return win::kInvalidParameter;
    case EBUSY:
      return 170;  // ERROR_BUSY
    // The host refuses to write to a program file that is being run; Windows reports a file in use
    // that way as a sharing violation.
    case ETXTBSY:
      return win::kSharingViolation;
    // A lock request that does not wait fails with EAGAIN when someone else holds the range.
    case EAGAIN:
      return win::kLockViolation;
    case EFBIG:
      return 223;  // ERROR_FILE_TOO_LARGE
    case EMLINK:
      return 1142;  // ERROR_TOO_MANY_LINKS
    // Besides a chain of too many links, Linux gives ELOOP when an open with O_NOFOLLOW meets a
    // symbolic link. Where platform/files.h promises 1920 for a refused link, this 1921 is not
    // that answer.
    case ELOOP:
      return 1921;  // ERROR_CANT_RESOLVE_FILENAME
    case EMFILE:
    // EMFILE is the limit of the process and ENFILE that of the whole system; the distinction is
    // lost here.
    case ENFILE:
      return 4;  // ERROR_TOO_MANY_OPEN_FILES
    case ENOMEM:
      return 8;  // ERROR_NOT_ENOUGH_MEMORY
    case EIO:
      return 1117;  // ERROR_IO_DEVICE
    case ENOSYS:
    case EOPNOTSUPP:
      return win::kNotSupported;
    // An interrupted call is reported as aborted; nothing here retries it.
    case EINTR:
      return 995;  // ERROR_OPERATION_ABORTED
    case ENODEV:
    case ENXIO:
      return win::kNotReady;
    // Takes every errno not listed, negative values included. 31 has its own row, so ESPIPE, for
    // example, ends with that row's sentence and not with kUnknownMessage.
    default:
      return 31;  // ERROR_GEN_FAILURE
  }
}

// Pass the errno saved right after the failing call, since later library calls may overwrite it.
// Zero is not rejected: it gives code 0 with the success sentence.
OsError errno_error(int err) { return win_error(code_from_errno(err)); }

}  // namespace quib::platform::emulated
