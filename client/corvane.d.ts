// Types of the Corvane client library (corvane.js as the global `Corvane`, corvane.mjs as an ES
// module). Every function takes the method's arguments as one object (the request's members)
// and call options second; it resolves with the method's value, or with the runtime's answer
// {success, message} for methods that have no value, and rejects with a CorvaneError.

/** Options of one call. */
export interface CallOptions {
  /** Milliseconds to wait for the answer before the call rejects with "CE_CL_TIMEOUT"; 0 waits for ever. Default: the configured time-out (0). */
  timeout?: number;
}

/** The answer of a method that has no value: `success` and, for some methods, a confirmation text. */
export interface Ok {
  success: true;
  message?: string;
}

/** The runtime's whole answer, as `Corvane.call` resolves it. */
export interface Answer {
  success?: boolean;
  returnValue?: unknown;
  message?: string;
  [member: string]: unknown;
}

/** Methods without arguments accept nothing, null or an empty object. */
export type NoArgs = Record<string, never> | null | undefined;

/** Binary data for the methods that carry bytes (sent as Base64). */
export type Bytes = Uint8Array | ArrayBuffer | ArrayBufferView;

/**
 * The error of a rejected call. `code` is the runtime's status code (for example
 * "CE_FS_FILRDER") or one of the library's own:
 * "CE_CL_INVARGS" (wrong arguments, nothing was sent), "CE_CL_NOTOKEN" (the page has no access
 * token), "CE_CL_TIMEOUT" (no answer within the time-out), "CE_CL_CONLOST" (the connection
 * dropped before the answer came), "CE_CL_INVREPL" (an answer that cannot be read),
 * "CE_CL_NOLIB" (corvane.mjs could not load corvane.js beside it).
 */
export declare class CorvaneError extends Error {
  readonly name: 'CorvaneError';
  readonly code: string;
  /** The method that was called, for example "filesystem.readFile". */
  readonly method: string;
  /** The runtime's whole answer when the runtime refused the call (some carry a `returnValue`). */
  readonly data: unknown;
  constructor(code: string, message: string, method: string, data?: unknown);
}

// --- Shapes of arguments, results and events --------------------------------------------------

/** The window a window method acts on: without it, the window of the page that calls. */
export interface WindowTarget {
  windowId?: string;
}

/** What window.create takes: the options of `modes.window`, and where the window comes from. */
export interface WindowCreateOptions {
  id?: string;
  url?: string;
  parent?: string;
  modal?: boolean;
  webProcess?: 'shared' | 'own';
  title?: string;
  width?: number;
  height?: number;
  x?: number;
  y?: number;
  hidden?: boolean;
  resizable?: boolean;
  [option: string]: unknown;
}

/** One open window, as window.list reports it. */
export interface WindowInfo {
  id: string;
  title: string;
  url: string;
  visible: boolean;
  focused: boolean;
}

export interface WindowSize {
  width?: number;
  height?: number;
  minWidth?: number;
  minHeight?: number;
  maxWidth?: number;
  maxHeight?: number;
  resizable?: boolean;
}

export interface Point {
  x: number;
  y: number;
}

export interface MenuItem {
  id?: string;
  /** "-" makes a separator. */
  text?: string;
  isDisabled?: boolean;
  isChecked?: boolean;
  /** A standard action instead of the click event, for example "copy:". */
  action?: string;
  shortcut?: string;
  menuItems?: MenuItem[];
}

/** A global shortcut was pressed, or released where the desktop tells it. */
export interface GlobalShortcutEvent {
  id: string;
  state: 'pressed' | 'released';
}

/** The desktop's theme. */
export interface Theme {
  /** "default": the user prefers neither. */
  colorScheme: 'dark' | 'light' | 'default';
  highContrast: boolean;
}

/** A button of a notification. */
export interface NotificationAction {
  /** What "notificationAction" names the button by. */
  id: string;
  text: string;
}

export interface TrayMenuItem {
  /** "-" makes a separator. */
  text: string;
  /** Items without an id send no click event. */
  id?: string;
  isDisabled?: boolean;
  isChecked?: boolean;
}

export interface MenuItemClick {
  id: string;
  text: string;
  isChecked: boolean;
  isDisabled: boolean;
}

export interface MemoryInfo {
  physical: { total: number; available: number };
  virtual: { total: number; available: number };
}

export interface KernelInfo {
  variant: string;
  version: string;
}

export interface OSInfo {
  name: string;
  description: string;
  version: string;
}

export interface CPUInfo {
  vendor: string;
  model: string;
  frequency: number;
  architecture: string;
  logicalThreads: number;
  physicalCores: number;
  physicalUnits: number;
}

export interface GPU {
  id: number;
  deviceId: string;
  vendorId: string;
  vendor: string;
  dedicatedMemory: number;
  sharedMemory: number;
}

export interface Display {
  id: number;
  resolution: { width: number; height: number };
  dpi: number;
  bpp: number;
  refreshRate: number;
}

export interface Disk {
  id: number;
  vendor: string;
  model: string;
  serial: string;
  mountPoint: string;
  total: number;
  free: number;
}

export interface NetworkAddress {
  address: string;
  family: 'ipv4' | 'ipv6';
  isInternal: boolean;
  /** Six lower-case hexadecimal bytes joined by ":", when the interface has such an address. */
  mac?: string;
}

export type EntryType = 'FILE' | 'DIRECTORY' | 'OTHER';

export interface DirectoryEntry {
  entry: string;
  path: string;
  type: EntryType;
}

export interface FileStats {
  size: number;
  isFile: boolean;
  isDirectory: boolean;
  /** Milliseconds since the epoch. */
  createdAt: number;
  modifiedAt: number;
}

export interface PathParts {
  rootName: string;
  rootDirectory: string;
  rootPath: string;
  relativePath: string;
  parentPath: string;
  filename: string;
  stem: string;
  extension: string;
}

export interface OpenedFileInfo {
  id: number;
  eof: boolean;
  pos: number;
  lastRead: number;
}

export type OpenedFileAction = 'read' | 'readBinary' | 'readAll' | 'readAllBinary' | 'seek' | 'close';

export interface Watcher {
  id: number;
  path: string;
}

export interface PermissionFlags {
  all?: boolean;
  ownerAll?: boolean;
  ownerRead?: boolean;
  ownerWrite?: boolean;
  ownerExec?: boolean;
  groupAll?: boolean;
  groupRead?: boolean;
  groupWrite?: boolean;
  groupExec?: boolean;
  othersAll?: boolean;
  othersRead?: boolean;
  othersWrite?: boolean;
  othersExec?: boolean;
}

export interface CommandResult {
  pid: number;
  exitCode: number;
  stdOut: string;
  stdErr: string;
}

export interface SpawnedProcess {
  id: number;
  pid: number;
}

export interface LocaleInfo {
  locale: string;
  language: string;
  region: string;
}

export interface FileFilter {
  name: string;
  /** Extensions without the dot, for example ["png", "jpg"]. */
  extensions: string[];
}

export type Icon = 'INFO' | 'WARNING' | 'ERROR' | 'QUESTION';
export type Choice = 'OK' | 'OK_CANCEL' | 'YES_NO' | 'YES_NO_CANCEL' | 'RETRY_CANCEL' | 'ABORT_RETRY_IGNORE';
export type Button = 'OK' | 'CANCEL' | 'YES' | 'NO' | 'ABORT' | 'RETRY' | 'IGNORE';

export interface ExtensionStats {
  loaded: string[];
  connected: string[];
}

/** A clipboard image: a raw pixel buffer and its layout. */
export interface ClipboardImage {
  width: number;
  height: number;
  bpp: number;
  bpr: number;
  redMask: number;
  greenMask: number;
  blueMask: number;
  alphaMask: number;
  redShift: number;
  greenShift: number;
  blueShift: number;
  alphaShift: number;
}

export interface ResourceStats {
  size: number;
  isFile: boolean;
  isDirectory: boolean;
}

export type HttpMethod = 'GET' | 'POST' | 'PUT' | 'PATCH' | 'DELETE' | 'HEAD' | 'OPTIONS';

export interface HttpRequest {
  /** An absolute http:// or https:// address. */
  url: string;
  method?: HttpMethod;
  /** Milliseconds for the whole request; none by default. */
  timeout?: number;
  params?: Record<string, string>;
  headers?: Record<string, string>;
  auth?: { username: string; password: string };
  /** Text, or bytes sent as they are (to a runtime without binary messages, as UTF-8 text). */
  body?: string | Uint8Array | ArrayBuffer | ArrayBufferView;
  /** "" sends "application/json". */
  contentType?: string;
  allowRedirects?: boolean;
  encodePath?: boolean;
  keepAlive?: boolean;
}

export interface HttpResponse {
  status: number;
  statusText: string;
  body: string;
  headers: Record<string, string>;
  cookies: string;
  contentType: string;
  location: string;
  version: string;
}

/** What `updater.check` and `updater.download` found. */
export interface UpdateOffer {
  /** A newer version (or, with `allowDowngrade`, an older one) can be installed. */
  available: boolean;
  /** The release's version ("" when no endpoint answered). */
  version: string;
  notes: string;
  /** When the release was made (ISO 8601). */
  date: string;
  /** Bytes to download: the executable, or the bundle (and the runtime, when this one differs). */
  size: number;
  /** How this copy is installed. */
  kind: 'executable' | 'bundle' | 'deb' | 'rpm' | 'directory';
  /** The version did not start here before, and is not offered again. */
  skipped?: boolean;
}

// --- Events -----------------------------------------------------------------------------------

export interface SpawnedProcessEvent {
  id: number;
  action: 'stdOut' | 'stdErr' | 'exit';
  /** An output chunk, or the exit status. */
  data: string | number;
}

export interface OpenedFileEvent {
  id: number;
  action: 'data' | 'dataBinary' | 'end';
  /** The block as text, as Base64 ("dataBinary": `Corvane.base64.decode` gives the bytes), or null at the end. */
  data: string | null;
}

export interface WatchFileEvent {
  id: number;
  dir: string;
  filename: string;
  timestamp: string;
  action?: 'add' | 'delete' | 'modified' | 'moved';
  oldFilename?: string;
}

/** How far a download of the window's page has come (sent about a hundred times at most). */
export interface DownloadProgressEvent {
  url: string;
  /** Where it is saved; empty until a place was chosen. */
  path: string;
  received: number;
  /** 0 when the server did not say. */
  total: number;
}

/** How a download of the window's page ended. */
export interface DownloadEndEvent {
  url: string;
  /** Where it was saved; empty unless it completed. */
  path: string;
  status: 'completed' | 'failed' | 'cancelled';
  error?: string;
}

/**
 * A launch that asks something of the application: the one that started it, when it names
 * addresses of the application's `protocols` or files, and each later launch of a
 * single-instance application (`singleInstance`), handed to the running one. One that comes
 * before the page listens waits for the page's first `appOpen` handler.
 */
export interface AppOpenEvent {
  /** The launch's arguments, without the executable and the runtime's own flags (`--data-location=...`). */
  args: string[];
  /** The folder it was started in. */
  cwd: string;
  /** The arguments that are addresses of the application's `protocols` ("myapp://..."). */
  urls: string[];
  /** Absolute paths of the files it names (file:// addresses and paths of existing files). */
  files: string[];
}

/** An update's download under way (`updater.download`). */
export interface UpdateProgressEvent {
  version: string;
  /** Bytes received so far, of `total`. */
  received: number;
  total: number;
}

/** A new version that did not start (it exited, crashed or hung) was put back by the previous one. */
export interface UpdateRolledBackEvent {
  /** The version that did not start; it is not offered again. */
  version: string;
  /** The version that runs again. */
  restored: string;
  reason: string;
}

/** A click on the tray's icon (with `clickActivates`), at the screen position the panel gives. */
export interface TrayActivateEvent {
  x: number;
  y: number;
}

/** A button of a notification was chosen. */
export interface NotificationActionEvent {
  /** The notification's `id`, null when it was shown without one. */
  id: string | null;
  /** The button's `id`. */
  action: string;
}

/** The notification itself was clicked. */
export interface NotificationClickEvent {
  id: string | null;
}

/** The events the runtime sends by itself, with their data. */
export interface EventMap {
  windowClose: null;
  windowFocus: null;
  windowBlur: null;
  windowFullScreenEnter: null;
  windowFullScreenExit: null;
  windowMinimize: null;
  windowRestore: null;
  windowShow: null;
  windowHide: null;
  windowMaximize: null;
  newWindowRequest: string;
  filesDropped: string[];
  downloadProgress: DownloadProgressEvent;
  downloadEnd: DownloadEndEvent;
  appOpen: AppOpenEvent;
  updateProgress: UpdateProgressEvent;
  updateRolledBack: UpdateRolledBackEvent;
  mainMenuItemClicked: MenuItemClick;
  trayMenuItemClicked: MenuItemClick;
  trayActivate: TrayActivateEvent;
  themeChange: Theme;
  globalShortcut: GlobalShortcutEvent;
  notificationAction: NotificationActionEvent;
  notificationClick: NotificationClickEvent;
  spawnedProcess: SpawnedProcessEvent;
  openedFile: OpenedFileEvent;
  watchFile: WatchFileEvent;
  appClientConnect: number;
  appClientDisconnect: number;
  extClientConnect: string;
  extClientDisconnect: string;
  clientConnect: number;
  clientDisconnect: number;
}

export type EventHandler<T> = (data: T, event: string) => void;

// --- The namespaces -----------------------------------------------------------------------------

export interface AppApi {
  /** Ends the runtime with `code` (0). Resolves once the runtime has gone. */
  exit(args?: { code?: number }, options?: CallOptions): Promise<void>;
  /** Interrupts the runtime at once (status 130). Resolves once it has gone. */
  killProcess(args?: NoArgs, options?: CallOptions): Promise<void>;
  /** The runtime's process id. */
  getProcessId(args?: NoArgs, options?: CallOptions): Promise<number>;
  /** The effective configuration, command-line overrides included. */
  getConfig(args?: NoArgs, options?: CallOptions): Promise<Record<string, unknown>>;
  /** The launch that started this process: its arguments, folder, addresses and files, as `appOpen` gives them. */
  getLaunch(args?: NoArgs, options?: CallOptions): Promise<AppOpenEvent>;
  /** Sends an event to every page (not to extensions). */
  broadcast(args: { event: string; data?: unknown }, options?: CallOptions): Promise<Ok>;
  /** A line of the runtime's standard input, or with `readAll` every line up to an empty one. */
  readProcessInput(args?: { readAll?: boolean }, options?: CallOptions): Promise<string>;
  /** Writes exactly `data` (no line feed added) to the runtime's standard output and flushes it. */
  writeProcessOutput(args: { data: string }, options?: CallOptions): Promise<Ok>;
  /** Writes exactly `data` (no line feed added) to the runtime's standard error and flushes it. */
  writeProcessError(args: { data: string }, options?: CallOptions): Promise<Ok>;
  /**
   * Starts the application when the user logs in (an XDG autostart entry that runs its
   * installed launcher, or this executable), or stops doing so. Rejects with "CE_AP_UNLTOAS"
   * when the entry cannot be written or removed.
   */
  setAutostart(args: { enabled: boolean }, options?: CallOptions): Promise<Ok>;
  /** Whether the desktop starts the application when the user logs in. */
  getAutostart(args?: NoArgs, options?: CallOptions): Promise<boolean>;
}

/**
 * The application's window. Outside window mode these methods do nothing and resolve with the
 * runtime's "Discarded. ..." answer, so the ones with a value resolve `undefined` there.
 */
export interface WindowApi {
  /** Sets the window's title (empty when `title` is absent). */
  setTitle(args?: WindowTarget & { title?: string }, options?: CallOptions): Promise<Ok>;
  /** The window's title. */
  getTitle(args?: WindowTarget, options?: CallOptions): Promise<string | undefined>;
  /** Maximises the window. */
  maximize(args?: WindowTarget, options?: CallOptions): Promise<Ok>;
  /** Whether the window is maximised. */
  isMaximized(args?: WindowTarget, options?: CallOptions): Promise<boolean | undefined>;
  /** Restores the window from maximised. */
  unmaximize(args?: WindowTarget, options?: CallOptions): Promise<Ok>;
  /** Minimises the window. */
  minimize(args?: WindowTarget, options?: CallOptions): Promise<Ok>;
  /** Restores the window from minimised. */
  unminimize(args?: WindowTarget, options?: CallOptions): Promise<Ok>;
  /** Whether the window is minimised. */
  isMinimized(args?: WindowTarget, options?: CallOptions): Promise<boolean | undefined>;
  /** Whether the window is shown. */
  isVisible(args?: WindowTarget, options?: CallOptions): Promise<boolean | undefined>;
  /** Shows the window. */
  show(args?: WindowTarget, options?: CallOptions): Promise<Ok>;
  /** Hides the window. */
  hide(args?: WindowTarget, options?: CallOptions): Promise<Ok>;
  /** Whether the window is full screen. */
  isFullScreen(args?: WindowTarget, options?: CallOptions): Promise<boolean | undefined>;
  /** Makes the window full screen. */
  setFullScreen(args?: WindowTarget, options?: CallOptions): Promise<Ok>;
  /** Leaves full screen. */
  exitFullScreen(args?: WindowTarget, options?: CallOptions): Promise<Ok>;
  /** Raises the window and gives it the keyboard, restoring it when minimised. */
  focus(args?: WindowTarget, options?: CallOptions): Promise<Ok>;
  /** `icon` is a path among the application's files. */
  setIcon(args: WindowTarget & { icon: string }, options?: CallOptions): Promise<Ok>;
  /** 0 removes the badge. */
  setBadge(args: WindowTarget & { count: number }, options?: CallOptions): Promise<Ok>;
  /** Moves the window's top-left corner to `x`, `y` on the screen. */
  move(args: WindowTarget & Point, options?: CallOptions): Promise<Ok>;
  /** Moves the window with the mouse button the user holds (for a title bar of the page's own). */
  beginDrag(args?: WindowTarget, options?: CallOptions): Promise<Ok>;
  /** Centres the window on its display. */
  center(args?: WindowTarget, options?: CallOptions): Promise<Ok>;
  /** Members left out are reset (-1 for sizes, true for `resizable`). */
  setSize(args: WindowTarget & WindowSize, options?: CallOptions): Promise<Ok>;
  /** The window's size with the limits last set. */
  getSize(args?: WindowTarget, options?: CallOptions): Promise<Required<WindowSize> | undefined>;
  /** The window's top-left corner on the screen. */
  getPosition(args?: WindowTarget, options?: CallOptions): Promise<Point | undefined>;
  /** Keeps the window above the others (`onTop`, true when absent) or not. */
  setAlwaysOnTop(args?: WindowTarget & { onTop?: boolean }, options?: CallOptions): Promise<Ok>;
  /** Takes the window manager's frame away (`borderless`, true when absent) or gives it back. */
  setBorderless(args?: WindowTarget & { borderless?: boolean }, options?: CallOptions): Promise<Ok>;
  /** Writes a PNG of the window's content to `path`. */
  snapshot(args: WindowTarget & { path: string }, options?: CallOptions): Promise<Ok>;
  /** Replaces the menu bar; clicks arrive as "mainMenuItemClicked". */
  setMainMenu(menu: MenuItem[] | { windowId?: string; menu: MenuItem[] }, options?: CallOptions): Promise<Ok>;
  /** Opens the print dialog of the page; resolves at once. */
  print(args?: WindowTarget, options?: CallOptions): Promise<Ok>;
  /**
   * Opens a window of the application: `url` (a path of the application, or an address the
   * navigation rules allow), an `id` (one of the configuration's `windows` starts from its entry
   * and its own methods), a `parent` it stays above (`modal` blocks the parent), `webProcess`
   * "own" for a web process of its own, and the options of `modes.window`. Resolves with its id.
   */
  create(args?: WindowCreateOptions, options?: CallOptions): Promise<{ id: string } | undefined>;
  /** Every open window, the main one first. */
  list(args?: NoArgs, options?: CallOptions): Promise<WindowInfo[] | undefined>;
  /** Closes a window (and those above it); the main window's close ends the application. */
  close(args?: WindowTarget, options?: CallOptions): Promise<Ok>;
  /** Sends the event `event` with `data` to the pages of the window `windowId` only. */
  postMessage(args: { windowId: string; event: string; data?: unknown }, options?: CallOptions): Promise<Ok>;
}

export interface ComputerApi {
  /**
   * Physical memory, and memory that can be committed (swap included): total and available bytes.
   */
  getMemoryInfo(args?: NoArgs, options?: CallOptions): Promise<MemoryInfo>;
  /** "x64", "arm", "itanium", "ia32" or "unknown". */
  getArch(args?: NoArgs, options?: CallOptions): Promise<string>;
  /** The kernel: `variant` "Linux" and its `version`. */
  getKernelInfo(args?: NoArgs, options?: CallOptions): Promise<KernelInfo>;
  /** The operating system, from /etc/os-release: name, description and version. */
  getOSInfo(args?: NoArgs, options?: CallOptions): Promise<OSInfo>;
  /**
   * The processor: vendor, model, highest frequency in hertz, architecture, and the counts of
   * threads, cores and packages (0 when unknown).
   */
  getCPUInfo(args?: NoArgs, options?: CallOptions): Promise<CPUInfo>;
  /** The graphics devices: ids, vendor and the memory the driver tells. [] without one. */
  getGPUs(args?: NoArgs, options?: CallOptions): Promise<GPU[]>;
  /** One entry per monitor: its resolution, dpi, depth and refresh rate. [] without a display. */
  getDisplays(args?: NoArgs, options?: CallOptions): Promise<Display[]>;
  /**
   * The whole storage media (virtual devices left out), with their size, where they are mounted
   * and the bytes free there.
   */
  getDisks(args?: NoArgs, options?: CallOptions): Promise<Disk[]>;
  /** The pointer in screen coordinates. Rejects with "CE_CO_UNLTOSC" without a display. */
  getMousePosition(args?: NoArgs, options?: CallOptions): Promise<Point>;
  /** The host name; "" when it cannot be read. */
  getHostname(args?: NoArgs, options?: CallOptions): Promise<string>;
  /** The machine id (`/etc/machine-id`); "" when the system has none. */
  getMachineId(args?: NoArgs, options?: CallOptions): Promise<string>;
  /**
   * Moves the pointer to a point of the screen; "CE_CO_UNLTOSC" for a point that no display shows.
   */
  setMousePosition(args: Point, options?: CallOptions): Promise<Ok>;
  /** Keeps the pointer inside the window (`grabbing` true, the default) or lets it go. */
  setMouseGrabbing(args?: { grabbing?: boolean }, options?: CallOptions): Promise<Ok>;
  /** `key` is a macOS virtual key code; `state` "down", "up", or a whole press. */
  sendKey(args: { key: number; state?: 'down' | 'up' | 'press' }, options?: CallOptions): Promise<Ok>;
  /** Addresses by interface name. */
  getNetworkInterfaces(args?: NoArgs, options?: CallOptions): Promise<Record<string, NetworkAddress[]>>;
}

export interface DebugApi {
  /** Writes `message` to the runtime's log at `type` (INFO). */
  log(args: { message: string; type?: 'INFO' | 'WARNING' | 'ERROR' | 'DEBUG' }, options?: CallOptions): Promise<Ok>;
}

export interface FilesystemApi {
  /** The file as text, or the window of `size` bytes from `pos`. */
  readFile(args: { path: string; pos?: number; size?: number }, options?: CallOptions): Promise<string>;
  /** The file as bytes, or the window of `size` bytes from `pos`. */
  readBinaryFile(args: { path: string; pos?: number; size?: number }, options?: CallOptions): Promise<Uint8Array>;
  /** Writes text to a file, replacing what it held. */
  writeFile(args: { path: string; data: string }, options?: CallOptions): Promise<Ok>;
  /** Writes bytes to a file, replacing what it held. */
  writeBinaryFile(args: { path: string; data: Bytes }, options?: CallOptions): Promise<Ok>;
  /** Appends text to a file, creating it when missing. */
  appendFile(args: { path: string; data: string }, options?: CallOptions): Promise<Ok>;
  /** Appends bytes to a file, creating it when missing. */
  appendBinaryFile(args: { path: string; data: Bytes }, options?: CallOptions): Promise<Ok>;
  /** Opens a file as a stream; its blocks arrive as "openedFile" events. Resolves with its id. */
  openFile(args: { path: string }, options?: CallOptions): Promise<number>;
  /** `data` is the block size of a read, or the position of a seek. */
  updateOpenedFile(args: { id: number; event: OpenedFileAction; data?: number }, options?: CallOptions): Promise<Ok>;
  /** The ids of the files opened with `openFile` and not closed. */
  getOpenedFiles(args?: NoArgs, options?: CallOptions): Promise<number[]>;
  /**
   * Where an opened file stands: `eof`, `pos` and the size of the last read, as of the requests
   * whose events were sent.
   */
  getOpenedFileInfo(args: { id: number }, options?: CallOptions): Promise<OpenedFileInfo>;
  /** Creates a directory and its missing parents; "CE_FS_DIRCRER" when it exists. */
  createDirectory(args: { path: string }, options?: CallOptions): Promise<Ok>;
  /** Removes a file, or a directory with everything in it (links are removed, not followed). */
  remove(args: { path: string }, options?: CallOptions): Promise<Ok>;
  /**
   * The entries of a directory (with `recursive`, of its whole tree); links to directories are
   * listed, not entered.
   */
  readDirectory(args: { path: string; recursive?: boolean }, options?: CallOptions): Promise<DirectoryEntry[]>;
  /**
   * Copies a file, or a tree (links followed). `recursive` and `overwrite` default to true, `skip`
   * (leave existing files) to false.
   */
  copy(args: { source: string; destination: string; recursive?: boolean; overwrite?: boolean; skip?: boolean },
       options?: CallOptions): Promise<Ok>;
  /** Renames a path; replaces a destination file and fails across file systems. */
  move(args: { source: string; destination: string }, options?: CallOptions): Promise<Ok>;
  /** Size, kind and times (milliseconds, whole seconds) of a path. */
  getStats(args: { path: string }, options?: CallOptions): Promise<FileStats>;
  /** The path made absolute against the runtime's current directory (no scope check). */
  getAbsolutePath(args: { path: string }, options?: CallOptions): Promise<string>;
  /** The path relative to `base` (the current directory by default; no scope check). */
  getRelativePath(args: { path: string; base?: string }, options?: CallOptions): Promise<string>;
  /** The parts of a path: its root, relative part, parent, file name, stem and extension (no scope check). */
  getPathParts(args: { path: string }, options?: CallOptions): Promise<PathParts>;
  /** The paths joined, made absolute, with the links of its existing part resolved (no scope check). */
  getJoinedPath(args: { paths: string[] }, options?: CallOptions): Promise<string>;
  /** The path without a trailing "/" (no scope check). */
  getNormalizedPath(args: { path: string }, options?: CallOptions): Promise<string>;
  /** The path in the platform's own form: on Linux, unchanged (no scope check). */
  getUnnormalizedPath(args: { path: string }, options?: CallOptions): Promise<string>;
  /** Watches a directory tree; changes arrive as "watchFile" events. Resolves with the watch id. */
  createWatcher(args: { path: string }, options?: CallOptions): Promise<number>;
  /** Stops a watcher; resolves with its id. */
  removeWatcher(args: { id: number }, options?: CallOptions): Promise<number>;
  /** The directory watchers: id and path. */
  getWatchers(args?: NoArgs, options?: CallOptions): Promise<Watcher[]>;
  /** A path's permission flags, `all` and `ownerRead` to `othersExec`. */
  getPermissions(args: { path: string }, options?: CallOptions): Promise<Required<PermissionFlags>>;
  /** Resolves with the permission bits applied. */
  setPermissions(args: { path: string; mode?: 'ADD' | 'REMOVE' | 'REPLACE' } & PermissionFlags,
                 options?: CallOptions): Promise<number>;
  /** `mode`: 0 (exists) or the sum of 4 (read), 2 (write), 1 (execute). */
  access(args: { path: string; mode?: number }, options?: CallOptions): Promise<Ok>;
  /** `mode` is the number of the mode, for example 0o755. */
  chmod(args: { path: string; mode: number }, options?: CallOptions): Promise<Ok>;
  /** Changes a path's owner and group; -1 keeps an id. */
  chown(args: { path: string; uid: number; gid: number }, options?: CallOptions): Promise<Ok>;
}

export interface OsApi {
  /**
   * Runs a command with /bin/sh -c to its end: its pid, exit code and output. With `background` it
   * answers at once and the command may outlive the runtime; `envs` is the child's whole
   * environment.
   */
  execCommand(args: { command: string; stdIn?: string; background?: boolean; cwd?: string;
                      envs?: Record<string, string> }, options?: CallOptions): Promise<CommandResult>;
  /** Starts a child process; its output and exit arrive as "spawnedProcess" events. */
  spawnProcess(args: { command: string; cwd?: string; envs?: Record<string, string> },
               options?: CallOptions): Promise<SpawnedProcess>;
  /**
   * Writes to a child's input ("stdIn" with `data`), closes it ("stdInEnd"), or interrupts the
   * child ("exit", SIGINT).
   */
  updateSpawnedProcess(args: { id: number; event: 'stdIn' | 'stdInEnd' | 'exit'; data?: string },
                       options?: CallOptions): Promise<Ok>;
  /** The running children started with `spawnProcess`: id and pid, ascending. */
  getSpawnedProcesses(args?: NoArgs, options?: CallOptions): Promise<SpawnedProcess[]>;
  /** "" when the variable is not set. */
  getEnv(args: { key: string }, options?: CallOptions): Promise<string>;
  /** Sets an environment variable of the runtime; children started afterwards see it. */
  setEnv(args: { key: string; value: string }, options?: CallOptions): Promise<Ok>;
  /** Every environment variable of the runtime. */
  getEnvs(args?: NoArgs, options?: CallOptions): Promise<Record<string, string>>;
  /** The user's locale, language and region (from LC_ALL, LC_MESSAGES or LANG). */
  getLocaleInfo(args?: NoArgs, options?: CallOptions): Promise<LocaleInfo>;
  /** Opens a URL or a file with the user's default program. */
  open(args: { url: string }, options?: CallOptions): Promise<Ok>;
  /** A standard folder: "config", "data", "cache", "documents", "pictures", "music", "video", "downloads", "desktop", "saveGames1", "saveGames2", "temp" or "home". */
  getPath(args: { name: string }, options?: CallOptions): Promise<string>;
  /** Moves a file or folder to the user's trash. */
  trashItem(args: { path: string }, options?: CallOptions): Promise<Ok>;
  /** The chosen paths; empty when the user cancels. */
  showOpenDialog(args?: { title?: string; multiSelections?: boolean; filters?: FileFilter[]; defaultPath?: string },
                 options?: CallOptions): Promise<string[]>;
  /** The chosen folder; "" when the user cancels. */
  showFolderDialog(args?: { title?: string; defaultPath?: string }, options?: CallOptions): Promise<string>;
  /** The chosen path; "" when the user cancels. */
  showSaveDialog(args?: { title?: string; forceOverwrite?: boolean; filters?: FileFilter[]; defaultPath?: string },
                 options?: CallOptions): Promise<string>;
  /**
   * Shows a desktop notification; resolves once the notification server has it. A click on it
   * arrives as "notificationClick", a button of `actions` as "notificationAction", each with
   * `id`. Rejects with "CE_OS_UNLTOSN" when no server runs, or `actions` are given to a server
   * that shows no buttons.
   */
  showNotification(args: { title: string; content: string; icon?: Icon; id?: string;
                           actions?: NotificationAction[] },
                   options?: CallOptions): Promise<Ok>;
  /** The button the user chose. */
  showMessageBox(args: { title: string; content: string; icon?: Icon; choice?: Choice },
                 options?: CallOptions): Promise<Button>;
  /**
   * Clicks on items with an id arrive as "trayMenuItemClicked"; with `clickActivates`, a click
   * on the icon arrives as "trayActivate" (the menu then opens with the other button). Rejects
   * with "CE_OS_TRAYIER" when the desktop has no panel that shows status items.
   */
  setTray(args: { menuItems?: TrayMenuItem[]; icon?: string; useTemplateIcon?: boolean;
                  clickActivates?: boolean },
          options?: CallOptions): Promise<Ok>;
  /**
   * The desktop's theme: from its settings portal, else from GTK's settings. Changes arrive as
   * "themeChange"; the window's pages follow it through prefers-color-scheme. Rejects with
   * "CE_OS_UNLTRTH" without a portal and without a display.
   */
  getTheme(args?: NoArgs, options?: CallOptions): Promise<Theme>;
  /**
   * A key combination that reaches the application whichever window has the keyboard
   * ("Ctrl+Alt+K", "CommandOrControl+Shift+F5", "<Control><Alt>k"); presses and releases arrive
   * as "globalShortcut" with `id`. Resolves with the combination the desktop granted (the
   * GlobalShortcuts portal may give another, or "" until the user chooses one). Registering an
   * id again moves it. Rejects with "CE_OS_INVACCL" for a combination that is none, and
   * "CE_OS_UNLTORS" when another program holds it or the desktop has no global shortcuts.
   */
  registerShortcut(args: { id: string; accelerator: string; description?: string },
                   options?: CallOptions): Promise<{ id: string; accelerator: string }>;
  /** Lets the shortcut go; "CE_OS_NOSHRID" when no shortcut has that id. */
  unregisterShortcut(args: { id: string }, options?: CallOptions): Promise<Ok>;
}

export interface StorageApi {
  /** Keys are 1 to 50 letters, digits, "-" or "_". Without `data` the key is removed. */
  setData(args: { key: string; data?: string }, options?: CallOptions): Promise<Ok>;
  /** The value of a key; rejects with "CE_ST_NOSTKEX" when it is not stored. */
  getData(args: { key: string }, options?: CallOptions): Promise<string>;
  /** Removes a key; "CE_ST_STKEYRE" when it is not stored. */
  removeData(args: { key: string }, options?: CallOptions): Promise<Ok>;
  /** Rejects with "CE_ST_NOSTDIR" before anything was ever stored. */
  getKeys(args?: NoArgs, options?: CallOptions): Promise<string[]>;
  /** Removes every key of the application. */
  clear(args?: NoArgs, options?: CallOptions): Promise<Ok>;
  /**
   * Stores a secret in the desktop's keyring (the Secret Service), under the application's id;
   * never in a file. Without `data` the secret is removed. Rejects with "CE_ST_UNLTOKR" when
   * the desktop has no keyring, or it stays locked.
   */
  setSecret(args: { key: string; data?: string }, options?: CallOptions): Promise<Ok>;
  /** A secret of the application; rejects with "CE_ST_NOSTKEX" when none is stored. */
  getSecret(args: { key: string }, options?: CallOptions): Promise<string>;
  /** Removes a secret; "CE_ST_STKEYRE" when none is stored. */
  removeSecret(args: { key: string }, options?: CallOptions): Promise<Ok>;
}

export interface EventsApi {
  /** Sends an event to every page (this one too) and every extension. */
  broadcast(args: { event: string; data?: unknown }, options?: CallOptions): Promise<Ok>;
  /** Calls `handler` for every event of that name; returns the function that unsubscribes. */
  on<K extends keyof EventMap>(event: K, handler: EventHandler<EventMap[K]>): () => boolean;
  on(event: string, handler: EventHandler<any>): () => boolean;
  /** Unsubscribes; false when the handler was not subscribed. */
  off(event: string, handler: EventHandler<any>): boolean;
  /** The next event of that name: to `handler`, or as a promise. */
  once<K extends keyof EventMap>(event: K): Promise<EventMap[K]>;
  once(event: string): Promise<unknown>;
  once<K extends keyof EventMap>(event: K, handler: EventHandler<EventMap[K]>): () => boolean;
  once(event: string, handler: EventHandler<any>): () => boolean;
}

export interface ExtensionsApi {
  /** Sends an event to one connected extension; "CE_EX_EXTNOTC" when it is not connected. */
  dispatch(args: { extensionId: string; event: string; data?: unknown }, options?: CallOptions): Promise<Ok>;
  /** Sends an event to every connected extension (not to pages). */
  broadcast(args: { event: string; data?: unknown }, options?: CallOptions): Promise<Ok>;
  /** The extensions admitted by the configuration and the ones connected now. */
  getStats(args?: NoArgs, options?: CallOptions): Promise<ExtensionStats>;
}

export interface ClipboardApi {
  /**
   * What the clipboard holds, in this order of preference: "image", "html", "text", else
   * "unknown".
   */
  getFormat(args?: NoArgs, options?: CallOptions): Promise<'image' | 'html' | 'text' | 'unknown'>;
  /** The text on the clipboard; "" when it holds none. */
  readText(args?: NoArgs, options?: CallOptions): Promise<string>;
  /** The image with its pixels, or null when the clipboard holds none. */
  readImage(args?: NoArgs, options?: CallOptions): Promise<(ClipboardImage & { data: Uint8Array }) | null>;
  /** Puts `data` on the clipboard as text; the clipboard then holds only that. */
  writeText(args: { data: string }, options?: CallOptions): Promise<Ok>;
  /** Puts `data` on the clipboard as HTML; the clipboard then holds only that. */
  writeHTML(args: { data: string }, options?: CallOptions): Promise<Ok>;
  /** The HTML on the clipboard; "" when it holds none. */
  readHTML(args?: NoArgs, options?: CallOptions): Promise<string>;
  /** Puts an image on the clipboard: its size, pixel format and pixels (`data`). */
  writeImage(args: ClipboardImage & { data: Bytes }, options?: CallOptions): Promise<Ok>;
  /** Empties the clipboard. */
  clear(args?: NoArgs, options?: CallOptions): Promise<Ok>;
}

export interface ResourcesApi {
  /** Every path among the application's files (folder, resources.cor or the executable). */
  getFiles(args?: NoArgs, options?: CallOptions): Promise<string[]>;
  /** Size and kind of one of the application's files. */
  getStats(args: { path: string }, options?: CallOptions): Promise<ResourceStats>;
  /** Copies one of the application's files to `destination` on the disk. */
  extractFile(args: { path: string; destination: string }, options?: CallOptions): Promise<Ok>;
  /** Copies a directory of the application's files to `destination` on the disk. */
  extractDirectory(args: { path: string; destination: string }, options?: CallOptions): Promise<Ok>;
  /** One of the application's files as text (`path` such as "/resources/index.html"). */
  readFile(args: { path: string }, options?: CallOptions): Promise<string>;
  /** One of the application's files as bytes (`path` such as "/resources/icon.png"). */
  readBinaryFile(args: { path: string }, options?: CallOptions): Promise<Uint8Array>;
}

export interface ServerApi {
  /** Serves the directory `target` under the URL path `path`. */
  mount(args: { path: string; target: string }, options?: CallOptions): Promise<Ok>;
  /** Stops serving the directory mounted under the URL path `path`. */
  unmount(args: { path: string }, options?: CallOptions): Promise<Ok>;
  /** Targets by mount path. */
  getMounts(args?: NoArgs, options?: CallOptions): Promise<Record<string, string>>;
}

export interface NetApi {
  /** An HTTP request made by the runtime; 4xx and 5xx answers resolve too. */
  request(args: HttpRequest, options?: CallOptions): Promise<HttpResponse>;
}

export interface UpdaterApi {
  /** Asks the configured endpoints for the latest release, its signature checked; rejects with "CE_UP_DOWNGRD" for an older one. */
  check(args?: NoArgs, options?: CallOptions): Promise<UpdateOffer>;
  /** Downloads the new version beside this one and checks its size, hash and signature; `updateProgress` events meanwhile. */
  download(args?: NoArgs, options?: CallOptions): Promise<UpdateOffer>;
  /** Puts the downloaded version in place for the next start, or with `restart` starts it now (the answer comes first, then the connection ends). "CE_UP_PKGMNGR" for a .deb or .rpm installation. */
  install(args?: { restart?: boolean }, options?: CallOptions): Promise<{ version: string; restart: boolean }>;
}

/** A custom method of this runtime build (as `CV_CMETHODS` lists them). */
export type CustomMethod = (args?: any, options?: CallOptions) => Promise<any>;

export interface CustomApi {
  /** The names of this build's custom methods, without "custom.". */
  getMethods(args?: NoArgs, options?: CallOptions): Promise<string[]>;
  [name: string]: CustomMethod;
}

export type ConnectionState = 'connecting' | 'open' | 'closed';

export interface Settings {
  /** Milliseconds every call waits for its answer; 0 (the default) waits for ever. */
  timeout: number;
  /** Connect again after the connection dropped: on in browser, cloud and chrome modes. */
  reconnect: boolean;
  /** The first wait before connecting again (250 ms), doubled at each failure up to `maxReconnectDelay` (10 s). */
  minReconnectDelay: number;
  maxReconnectDelay: number;
}

export interface Base64 {
  encode(bytes: Bytes): string;
  /** Throws on text that is not standard Base64 with padding. */
  decode(text: string): Uint8Array;
}

export interface CorvaneClient {
  readonly version: string;
  readonly CorvaneError: typeof CorvaneError;
  readonly base64: Base64;
  /** Resolves when the page is first connected; rejects when it cannot be ("CE_CL_NOTOKEN", "CE_CL_CONLOST", "CE_CL_NOLIB"). */
  readonly ready: Promise<void>;
  /** The runtime's mode, from `CV_MODE` (modules do not see the globals). */
  readonly mode: 'window' | 'browser' | 'cloud' | 'chrome' | '';
  readonly state: ConnectionState;
  /** Any method by name; resolves with the runtime's whole answer. */
  call(method: string, args?: unknown, options?: CallOptions): Promise<Answer>;
  configure(settings: Partial<Settings>): Settings;
  onStateChange(handler: (state: ConnectionState) => void): () => boolean;
  /** Connects again after `close()`. */
  connect(): Promise<void>;
  /** Closes the connection for good: pending calls reject, no reconnection. */
  close(): void;

  readonly app: AppApi;
  readonly window: WindowApi;
  readonly computer: ComputerApi;
  readonly debug: DebugApi;
  readonly filesystem: FilesystemApi;
  readonly os: OsApi;
  readonly storage: StorageApi;
  readonly events: EventsApi;
  readonly extensions: ExtensionsApi;
  readonly clipboard: ClipboardApi;
  readonly resources: ResourcesApi;
  readonly server: ServerApi;
  readonly net: NetApi;
  readonly updater: UpdaterApi;
  readonly custom: CustomApi;
}

declare const Corvane: CorvaneClient;
export default Corvane;

export declare const base64: Base64;
export declare const ready: Promise<void>;
export declare const app: AppApi;
export declare const window: WindowApi;
export declare const computer: ComputerApi;
export declare const debug: DebugApi;
export declare const filesystem: FilesystemApi;
export declare const os: OsApi;
export declare const storage: StorageApi;
export declare const events: EventsApi;
export declare const extensions: ExtensionsApi;
export declare const clipboard: ClipboardApi;
export declare const resources: ResourcesApi;
export declare const server: ServerApi;
export declare const net: NetApi;
export declare const updater: UpdaterApi;
export declare const custom: CustomApi;

declare global {
  /** The client of pages that load corvane.js with a script tag (or get it injected). */
  var Corvane: CorvaneClient;
}
