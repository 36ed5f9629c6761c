#include "app/usage.h"

#include "core/version.h"

namespace usage {

std::string helpText() {
    return R"(Usage: corvane [--path=APP_DIR] [flags]

Runs the application in APP_DIR (default: the executable's own directory), configured by its
corvane.config.json. Flags take the form --name=value; a boolean flag alone means true.

Start-up:
  --path=DIR                    the application directory
  --config-file=/PATH.json      another configuration file, as a resource path
  --res-mode=directory|bundle|embedded
                                where the application's files come from
  --load-dir-res                the same as --res-mode=directory
  --cor-dev-extension           after --load-dir-res: admit the development tools' extension
  --watch                       reload the pages when a file of the application changes; the
                                window injects the globals into every page and shows page errors
                                in the log
  --dev-url=URL                 the window shows this development server (devUrl) instead of
                                the application's files; its pages may use the native API
  --automation                  the window is for the WebDriver session of the driver that
                                started the runtime (corvane-cli driver); without one, it does
                                not open

Mode:
  --mode=window|browser|cloud|chrome
  --try-fallback-modes          a failed window falls back to chrome, then browser
  --data-location=app|system    where the log file and .tmp go
  --storage-location=app|system where the storage directory goes

General (every mode):
  --url=URL                     the start page; "/x" is served by the application server
  --port=N                      the server's port (0: the system picks one)
  --document-root=/DIR/         the folder URL paths start from
  --enable-server  --enable-native-api  --enable-extensions  --export-auth-info
  --single-page-serve  --logging-enabled  --logging-write-to-log-file

Window:
  --window-title=T  --window-width=N  --window-height=N  --window-min-width=N
  --window-min-height=N  --window-max-width=N  --window-max-height=N  --window-x=N
  --window-y=N  --window-full-screen  --window-always-on-top  --window-enable-inspector
  --window-open-inspector-on-startup  --window-borderless  --window-maximize  --window-hidden
  --window-resizable  --window-maximizable  --window-center  --window-transparent
  --window-skip-taskbar  --window-exit-process-on-close  --window-use-saved-state
  --window-icon=PATH  --window-extend-user-agent-with=T  --window-inject-globals
  --window-inject-client-library  --window-inject-script=PATH

Chrome:
  --chrome-width=N  --chrome-height=N  --chrome-args="ARGS"  --chrome-browser-binary=PATH

Information:
  --help, -h                    this text
  --version                     the runtime's version and the revision it was built from

Exit status: 0 normal end, 1 a start-up error, 130 on Ctrl-C, 143 on SIGTERM, or the status
given to app.exit.
)";
}

std::string versionText() {
    return std::string("corvane ") + version::kVersion + " (" + version::kCommit + ")\n";
}

} // namespace usage
