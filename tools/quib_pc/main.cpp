// quib-pc: the developer tool that creates and edits emulated PCs (drives, registry values,
// queued failures, files held open, …) for tests, benchmarks and people.
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "quib_pc/tool.h"

namespace quib_pc {

// Turns a command line into one call of a cmd_ function, and that function's result into the exit
// code of the process. main drops the program's name and passes the other arguments to run, which
// takes the first as the command and hands the rest to the matching function. No state is kept
// between the two beyond these arguments. The usage text and the tests in run are separate lists,
// so a new command has to be entered in both. An exception that leaves a command ends up in main,
// which prints its message and returns kFailed.
const std::string_view kUsage =
    R"(usage: quib-pc COMMAND DIR ARGS...

  new DIR                     create a minimal PC (drive C: with a user profile)
  demo DIR                    create the demo home PC (C:, D:, unplugged removable E:)

  drive DIR list              print the drives
  drive DIR add LETTER [OPTIONS]
                              add a drive (default: fixed, NTFS, no label, 64G total and
                              free) and create its folder
  drive DIR set LETTER [OPTIONS] [--present 0|1] [--fail-space 0|1] [--fail-volume 0|1]
                              change a drive; --present 0 unplugs it, 1 plugs it in (an
                              unplugged drive plugged in logs event 1006 of
                              Microsoft-Windows-Partition/Diagnostic, which starts the tasks
                              subscribed to it)
  drive DIR remove LETTER     remove the drive from pc.json (its folder and files are kept)
      OPTIONS: --kind fixed|removable|network|other|cdrom|ramdisk  --label TEXT  --fs NAME
               --serial HEX  --total SIZE  --free SIZE  --read-only 0|1
      SIZE is a number of bytes, or a number followed by K, M, G or T (powers of 1024)

  elevation DIR accept|refuse   how requests to run elevated are answered

  hold DIR WINPATH            hold the file open (as another program would) until killed;
                              prints "holding WINPATH" once the file is held
  path DIR WINPATH            print the host path of a Windows path
  file DIR big WINPATH SIZE   write a file of SIZE bytes (a number, or one followed by K, M, G or
                              T) that takes no room on the host (sparse, all zeros), creating its
                              folders; an existing file is replaced
  attr DIR WINPATH [--set ATTRS] [--reparse TAG]
                              print the item's attribute bits and reparse tag (hex); --set
                              stores attribute bits (hex or decimal: 0x2 hidden, 0x1000 offline,
                              0x400000 recall on data access, ...), --reparse a tag that is no
                              link (0x9000001A: a cloud file; downloaded unless offline or recall
                              bits are set too)
  times DIR WINPATH [--accessed TIME] [--modified TIME] [--created TIME]
                              print the last access, last write and creation times (RFC 3339,
                              UTC), or set them (RFC 3339 with Z or an offset)
  version DIR WINPATH [JSON]   print the file's version resource, or give it one: JSON is
                              {"translation": "0C0A04B0", "strings": {"0C0A04B0":
                              {"ProductName": "…", "FileDescription": "…"}}} ("" removes it)
  media-date DIR WINPATH [--taken TIME|none] [--encoded TIME|none]
                              print the shell property store's DateTaken and DateEncoded
                              (RFC 3339, UTC, or "none"), or set them (none removes one)

  reg DIR set HIVE\KEY NAME TYPE DATA [--wow32]
                              TYPE: sz, expand_sz, dword, qword, multi_sz (strings separated
                              by \0), binary (hex digits); NAME "" is the default value
  reg DIR get HIVE\KEY [NAME] [--wow32]
                              print one value's data, or every value of the key as
                              NAME<tab>TYPE<tab>DATA lines
  reg DIR keys HIVE\KEY [--wow32]      print the names of the subkeys
  reg DIR delete HIVE\KEY [NAME] [--wow32]
                              delete one value, or the key with everything below it
      HIVE: HKLM, HKCU, HKU, HKCR or their long names (HKEY_LOCAL_MACHINE, ...);
      --wow32 uses the 32-bit view of HKLM\SOFTWARE

  log DIR [FILE]              print the log files (log/*.jsonl), or one of them
  fail DIR OPERATION COUNT [CODE]
                              make the next COUNT calls of OPERATION (MoveFileEx, DeleteFile,
                              ...) fail with Windows error CODE (default 5) in the processes
                              that open the PC from now on; COUNT 0 cancels
  env DIR NAME [VALUE]        set an environment variable of the PC, or remove it
  tool DIR PROGRAM EXITCODE [--stdout TEXT] [--stderr TEXT] [--free-after LETTER=SIZE]
       [--effects JSON] [--keeps-running] [--no-process] [--args ARG...]
                              answer runs, elevated starts and shell opens of PROGRAM (a
                              Windows path) whose arguments match ARG... ("*" inside an
                              argument, a final "**" for any more); EXITCODE may be negative
                              (-1 is 0xFFFFFFFF); --free-after gives drive LETTER that many
                              free bytes each time the rule answers; --effects is what the tool
                              does each time, a JSON array of {"setValue": KEY, "name": N,
                              "type": "REG_SZ"|"REG_EXPAND_SZ"|"REG_DWORD", "data": TEXT},
                              {"deleteValue": KEY, "name": N}, {"deleteKey": KEY},
                              {"writeFile": WINPATH, "text": TEXT}, {"makeFolder": WINPATH},
                              {"remove": WINPATH}, with {1}, {2}, ... for what each "*"
                              matched (KEY: HKLM\... or HKCU\...); --keeps-running: the tool
                              never ends by itself (a run's time limit ends it); --no-process:
                              a shell open gets no process handle (exit code 0 at once)
  store DIR add NAME [--display-name TEXT] [--path WINPATH] [--signature KIND]
                              add (or replace) a Store package NAME, family
                              NAME_8wekyb3d8bbwe; KIND: Store (default), Developer,
                              Enterprise, System, None
  store DIR remove NAME       remove the Store package NAME
  store DIR fail HRESULT      make the Store listing fail with HRESULT (hex or decimal); 0 cancels
  disk DIR add NUMBER NAME [DISK OPTIONS]
                              add (or replace) physical disk NUMBER (default: SSD, Healthy,
                              OK, no serial number, no letters, every reliability counter
                              unknown, no failure predicted)
  disk DIR set NUMBER [--name TEXT] [DISK OPTIONS]
                              change physical disk NUMBER
  disk DIR remove NUMBER      remove physical disk NUMBER
      DISK OPTIONS: --serial TEXT (its serial number)  --media TEXT  --health TEXT
               --operational TEXT[,TEXT...]  --pnp-id TEXT
               --letters L[,L...] (the letters of its partitions)  --temperature N|none
               --wear N|none  --read-errors N|none  --power-on-hours N|none (N a number;
               none: Windows does not report it)  --predict-failure 0|1 (Windows predicts
               that it fails); the week's disk events are the "events" of state/disks.json
  lnk DIR WINPATH TARGET [--arguments TEXT] [--icon TEXT]
                              write a shortcut file (as the shortcut listing reads it) whose
                              target is TARGET, creating its folders
  proc DIR add PID IMAGE [--path WINPATH]
                              a running process in the process snapshot (state/processes.json);
                              without --path it cannot be opened (no image path)
  proc DIR remove PID         the process ends
  search-scope DIR list       print the Windows Search crawl scope's saved rules as
                              URL<tab>include|exclude lines
  search-scope DIR add URL [--exclude]
                              save a scope rule for URL (file:///D:\Fotos\): the index covers
                              it and everything below, or leaves it out with --exclude
  search-scope DIR fail CALL HRESULT [MESSAGE]
                              make CALL (CoCreateInstance, GetCatalog, GetCrawlScopeManager,
                              IncludedInCrawlScope, AddUserScopeRule, SaveAll) fail with HRESULT
                              (hex or decimal) and MESSAGE; HRESULT 0 cancels
  icon DIR WINPATH --size WxH (--color RRGGBBAA | --mono) [--index N]
                              gives an executable or a shortcut an icon at index N (default 0,
                              negative for a resource id) for ExtractIconExW and SHGetFileInfoW:
                              one colour (red, green, blue, alpha in hex), or a monochrome icon
                              with no colour bitmap
  task DIR list               print the scheduled tasks as NAME<tab>enabled|disabled
                              [<tab>protected] lines
  task DIR show NAME          print the task's XML definition
  task DIR add NAME FILE      register (or replace) the task with the XML definition in FILE
                              (a host file; "-" reads standard input)
  task DIR remove NAME        delete the task
  task DIR protect NAME       only a process with administrator rights may open the task
  task DIR run NAME           start the task now, as "schtasks /Run" does: its action runs
                              detached as its account (the system account with administrator
                              rights and the system profile); prints the process id
  task DIR logon              the user logs on: start every enabled task with a logon trigger
                              (their delay is not waited for); prints the names started
  notices DIR                 print the notifications shown, one JSON line each ({at, aumid,
                              xml})
  tls DIR trust FILE          trust the PEM certificates of FILE as extra roots for HTTPS on
                              this PC (as a test server's own certificate); the host's roots
                              stay trusted
  cred DIR set TARGET         store standard input (any bytes, at most 2560) as the generic
                              credential TARGET ("Quib/cuenta"), replacing one of that target
  cred DIR rm TARGET          delete the credential TARGET (none is no error)
  cred DIR list               one line per credential: its target, a tab and the size of its
                              secret in bytes (never the secret)
  help                        print this text
)";


namespace {

// Compares the command word with each known name in turn and returns the chosen function's exit
// code unchanged. The comparison is exact and respects case, so neither "Drive" nor a shortened
// "med" is accepted. As the names all differ, the order of the tests does not affect the result.
int run(const std::vector<std::string>& argv) {
  // Has to come before argv[0] is read: when the tool is started without arguments, the vector is
  // empty and has no first element.
  if (argv.empty()) return usage_error("no command");
  const std::string& command = argv[0];
  // The command word is cut off here. For "drive pc list", argv holds three strings and args
  // becomes {"pc", "list"}, so cmd_drive finds the folder at index 0 and the subcommand at index
  // 1. A command typed alone gives an empty vector, which is why a command function has to check
  // the number of arguments before it reads one.
  std::vector<std::string> args(argv.begin() + 1, argv.end());
  // Help needs no PC folder, so it is answered before the commands that take one. Words after it
  // are ignored. The text goes to standard output with kOk, because asking for help is not a
  // mistake; a missing or unknown command goes through usage_error instead.
  if (command == "help" || command == "--help" || command == "-h") {
    std::cout << kUsage;
    return kOk;
  }
  // new and demo differ only in the flag, which must agree with the word: false builds the minimal
  // PC, true the demo one. Swapping them would still compile, and would also swap the messages
  // printed.
  if (command == "new") return cmd_create(args, false);
  if (command == "demo") return cmd_create(args, true);
  if (command == "drive") return cmd_drive(args);
  if (command == "elevation") return cmd_elevation(args);
  // Once the file is held, this call does not return: cmd_hold waits until a signal ends the
  // process. Only its failures, such as wrong arguments or a file that cannot be held, come back
  // as an exit code.
  if (command == "hold") return cmd_hold(args);
  if (command == "path") return cmd_path(args);
  if (command == "file") return cmd_file(args);
  // attr, times, media-date and version follow one pattern: without a value to set they only print
  // what is stored, and with one they write first and then read the item again for the output. A
  // script can therefore use the same output in both cases.
  if (command == "attr") return cmd_attr(args);
  if (command == "times") return cmd_times(args);
  if (command == "media-date") return cmd_media_date(args);
  if (command == "version") return cmd_version(args);
  if (command == "reg") return cmd_reg(args);
  if (command == "log") return cmd_log(args);
  if (command == "fail") return cmd_fail(args);
  if (command == "env") return cmd_env(args);
  if (command == "tool") return cmd_tool(args);
  if (command == "store") return cmd_store(args);
  if (command == "proc") return cmd_proc(args);
  if (command == "disk") return cmd_disk(args);
  if (command == "icon") return cmd_icon(args);
  if (command == "lnk") return cmd_lnk(args);
  if (command == "search-scope") return cmd_search_scope(args);
  if (command == "task") return cmd_task(args);
  if (command == "notices") return cmd_notices(args);
  if (command == "tls") return cmd_tls(args);
  if (command == "cred") return cmd_cred(args);
  // Reached only when no test above has matched. A command that is described in the usage text but
  // has no test here ends in this error as well.
  return usage_error("unknown command " + command);
}

}  // namespace
}  // namespace quib_pc

// The value returned by run is the exit status that scripts and tests see, so each path through a
// command has to end in a meaningful code. The exception is a successful hold, which is ended by a
// signal.
int main(int argc, char** argv) {
  // Commands report the failures they expect through their return value. This block is for what is
  // thrown instead, for example by the standard library when memory runs out. Without it such an
  // exception would end the process through std::terminate, with no exit code of the tool's own.
  try {
    // argv + 1 skips the program's name, and argv + argc is one past the last argument. With argc
    // at 4, as for "quib-pc drive pc list", the vector gets three strings. They are copies, so run
    // works on its own data.
    return quib_pc::run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    // Goes to standard error, so that a caller reading the output of path or version does not take
    // the message for a result. Only types derived from std::exception are caught here; anything
    // else thrown would still end the process.
    std::cerr << "quib-pc: " << e.what() << "\n";
    return quib_pc::kFailed;
  }
}
