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
  body?: string;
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
  mainMenuItemClicked: MenuItemClick;
  trayMenuItemClicked: MenuItemClick;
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
  getProcessId(args?: NoArgs, options?: CallOptions): Promise<number>;
  /** The effective configuration, command-line overrides included. */
  getConfig(args?: NoArgs, options?: CallOptions): Promise<Record<string, unknown>>;
  /** Sends an event to every page (not to extensions). */
  broadcast(args: { event: string; data?: unknown }, options?: CallOptions): Promise<Ok>;
  /** A line of the runtime's standard input, or with `readAll` every line up to an empty one. */
  readProcessInput(args?: { readAll?: boolean }, options?: CallOptions): Promise<string>;
  writeProcessOutput(args: { data: string }, options?: CallOptions): Promise<Ok>;
  writeProcessError(args: { data: string }, options?: CallOptions): Promise<Ok>;
}

/**
 * The application's window. Outside window mode these methods do nothing and resolve with the
 * runtime's "Discarded. ..." answer, so the ones with a value resolve `undefined` there.
 */
export interface WindowApi {
  setTitle(args?: { title?: string }, options?: CallOptions): Promise<Ok>;
  getTitle(args?: NoArgs, options?: CallOptions): Promise<string | undefined>;
  maximize(args?: NoArgs, options?: CallOptions): Promise<Ok>;
  isMaximized(args?: NoArgs, options?: CallOptions): Promise<boolean | undefined>;
  unmaximize(args?: NoArgs, options?: CallOptions): Promise<Ok>;
  minimize(args?: NoArgs, options?: CallOptions): Promise<Ok>;
  unminimize(args?: NoArgs, options?: CallOptions): Promise<Ok>;
  isMinimized(args?: NoArgs, options?: CallOptions): Promise<boolean | undefined>;
  isVisible(args?: NoArgs, options?: CallOptions): Promise<boolean | undefined>;
  show(args?: NoArgs, options?: CallOptions): Promise<Ok>;
  hide(args?: NoArgs, options?: CallOptions): Promise<Ok>;
  isFullScreen(args?: NoArgs, options?: CallOptions): Promise<boolean | undefined>;
  setFullScreen(args?: NoArgs, options?: CallOptions): Promise<Ok>;
  exitFullScreen(args?: NoArgs, options?: CallOptions): Promise<Ok>;
  focus(args?: NoArgs, options?: CallOptions): Promise<Ok>;
  /** `icon` is a path among the application's files. */
  setIcon(args: { icon: string }, options?: CallOptions): Promise<Ok>;
  /** 0 removes the badge. */
  setBadge(args: { count: number }, options?: CallOptions): Promise<Ok>;
  move(args: Point, options?: CallOptions): Promise<Ok>;
  beginDrag(args?: NoArgs, options?: CallOptions): Promise<Ok>;
  center(args?: NoArgs, options?: CallOptions): Promise<Ok>;
  /** Members left out are reset (-1 for sizes, true for `resizable`). */
  setSize(args: WindowSize, options?: CallOptions): Promise<Ok>;
  getSize(args?: NoArgs, options?: CallOptions): Promise<Required<WindowSize> | undefined>;
  getPosition(args?: NoArgs, options?: CallOptions): Promise<Point | undefined>;
  setAlwaysOnTop(args?: { onTop?: boolean }, options?: CallOptions): Promise<Ok>;
  setBorderless(args?: { borderless?: boolean }, options?: CallOptions): Promise<Ok>;
  /** Writes a PNG of the window's content to `path`. */
  snapshot(args: { path: string }, options?: CallOptions): Promise<Ok>;
  /** Replaces the menu bar; clicks arrive as "mainMenuItemClicked". */
  setMainMenu(menu: MenuItem[], options?: CallOptions): Promise<Ok>;
  print(args?: NoArgs, options?: CallOptions): Promise<Ok>;
}

export interface ComputerApi {
  getMemoryInfo(args?: NoArgs, options?: CallOptions): Promise<MemoryInfo>;
  /** "x64", "arm", "itanium", "ia32" or "unknown". */
  getArch(args?: NoArgs, options?: CallOptions): Promise<string>;
  getKernelInfo(args?: NoArgs, options?: CallOptions): Promise<KernelInfo>;
  getOSInfo(args?: NoArgs, options?: CallOptions): Promise<OSInfo>;
  getCPUInfo(args?: NoArgs, options?: CallOptions): Promise<CPUInfo>;
  getGPUs(args?: NoArgs, options?: CallOptions): Promise<GPU[]>;
  getDisplays(args?: NoArgs, options?: CallOptions): Promise<Display[]>;
  getDisks(args?: NoArgs, options?: CallOptions): Promise<Disk[]>;
  getMousePosition(args?: NoArgs, options?: CallOptions): Promise<Point>;
  getHostname(args?: NoArgs, options?: CallOptions): Promise<string>;
  getMachineId(args?: NoArgs, options?: CallOptions): Promise<string>;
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
  readBinaryFile(args: { path: string; pos?: number; size?: number }, options?: CallOptions): Promise<Uint8Array>;
  writeFile(args: { path: string; data: string }, options?: CallOptions): Promise<Ok>;
  writeBinaryFile(args: { path: string; data: Bytes }, options?: CallOptions): Promise<Ok>;
  appendFile(args: { path: string; data: string }, options?: CallOptions): Promise<Ok>;
  appendBinaryFile(args: { path: string; data: Bytes }, options?: CallOptions): Promise<Ok>;
  /** Opens a file as a stream; its blocks arrive as "openedFile" events. Resolves with its id. */
  openFile(args: { path: string }, options?: CallOptions): Promise<number>;
  /** `data` is the block size of a read, or the position of a seek. */
  updateOpenedFile(args: { id: number; event: OpenedFileAction; data?: number }, options?: CallOptions): Promise<Ok>;
  getOpenedFiles(args?: NoArgs, options?: CallOptions): Promise<number[]>;
  getOpenedFileInfo(args: { id: number }, options?: CallOptions): Promise<OpenedFileInfo>;
  createDirectory(args: { path: string }, options?: CallOptions): Promise<Ok>;
  remove(args: { path: string }, options?: CallOptions): Promise<Ok>;
  readDirectory(args: { path: string; recursive?: boolean }, options?: CallOptions): Promise<DirectoryEntry[]>;
  copy(args: { source: string; destination: string; recursive?: boolean; overwrite?: boolean; skip?: boolean },
       options?: CallOptions): Promise<Ok>;
  move(args: { source: string; destination: string }, options?: CallOptions): Promise<Ok>;
  getStats(args: { path: string }, options?: CallOptions): Promise<FileStats>;
  getAbsolutePath(args: { path: string }, options?: CallOptions): Promise<string>;
  getRelativePath(args: { path: string; base?: string }, options?: CallOptions): Promise<string>;
  getPathParts(args: { path: string }, options?: CallOptions): Promise<PathParts>;
  getJoinedPath(args: { paths: string[] }, options?: CallOptions): Promise<string>;
  getNormalizedPath(args: { path: string }, options?: CallOptions): Promise<string>;
  getUnnormalizedPath(args: { path: string }, options?: CallOptions): Promise<string>;
  /** Watches a directory tree; changes arrive as "watchFile" events. Resolves with the watch id. */
  createWatcher(args: { path: string }, options?: CallOptions): Promise<number>;
  removeWatcher(args: { id: number }, options?: CallOptions): Promise<number>;
  getWatchers(args?: NoArgs, options?: CallOptions): Promise<Watcher[]>;
  getPermissions(args: { path: string }, options?: CallOptions): Promise<Required<PermissionFlags>>;
  /** Resolves with the permission bits applied. */
  setPermissions(args: { path: string; mode?: 'ADD' | 'REMOVE' | 'REPLACE' } & PermissionFlags,
                 options?: CallOptions): Promise<number>;
  /** `mode`: 0 (exists) or the sum of 4 (read), 2 (write), 1 (execute). */
  access(args: { path: string; mode?: number }, options?: CallOptions): Promise<Ok>;
  /** `mode` is the number of the mode, for example 0o755. */
  chmod(args: { path: string; mode: number }, options?: CallOptions): Promise<Ok>;
  chown(args: { path: string; uid: number; gid: number }, options?: CallOptions): Promise<Ok>;
}

export interface OsApi {
  execCommand(args: { command: string; stdIn?: string; background?: boolean; cwd?: string;
                      envs?: Record<string, string> }, options?: CallOptions): Promise<CommandResult>;
  /** Starts a child process; its output and exit arrive as "spawnedProcess" events. */
  spawnProcess(args: { command: string; cwd?: string; envs?: Record<string, string> },
               options?: CallOptions): Promise<SpawnedProcess>;
  updateSpawnedProcess(args: { id: number; event: 'stdIn' | 'stdInEnd' | 'exit'; data?: string },
                       options?: CallOptions): Promise<Ok>;
  getSpawnedProcesses(args?: NoArgs, options?: CallOptions): Promise<SpawnedProcess[]>;
  /** "" when the variable is not set. */
  getEnv(args: { key: string }, options?: CallOptions): Promise<string>;
  setEnv(args: { key: string; value: string }, options?: CallOptions): Promise<Ok>;
  getEnvs(args?: NoArgs, options?: CallOptions): Promise<Record<string, string>>;
  getLocaleInfo(args?: NoArgs, options?: CallOptions): Promise<LocaleInfo>;
  /** Opens a URL or a file with the user's default program. */
  open(args: { url: string }, options?: CallOptions): Promise<Ok>;
  /** A standard folder: "config", "data", "cache", "documents", "pictures", "music", "video", "downloads", "desktop", "saveGames1", "saveGames2", "temp" or "home". */
  getPath(args: { name: string }, options?: CallOptions): Promise<string>;
  trashItem(args: { path: string }, options?: CallOptions): Promise<Ok>;
  /** The chosen paths; empty when the user cancels. */
  showOpenDialog(args?: { title?: string; multiSelections?: boolean; filters?: FileFilter[]; defaultPath?: string },
                 options?: CallOptions): Promise<string[]>;
  /** The chosen folder; "" when the user cancels. */
  showFolderDialog(args?: { title?: string; defaultPath?: string }, options?: CallOptions): Promise<string>;
  /** The chosen path; "" when the user cancels. */
  showSaveDialog(args?: { title?: string; forceOverwrite?: boolean; filters?: FileFilter[]; defaultPath?: string },
                 options?: CallOptions): Promise<string>;
  showNotification(args: { title: string; content: string; icon?: Icon }, options?: CallOptions): Promise<Ok>;
  /** The button the user chose. */
  showMessageBox(args: { title: string; content: string; icon?: Icon; choice?: Choice },
                 options?: CallOptions): Promise<Button>;
  /** Clicks on items with an id arrive as "trayMenuItemClicked". */
  setTray(args: { menuItems?: TrayMenuItem[]; icon?: string; useTemplateIcon?: boolean },
          options?: CallOptions): Promise<Ok>;
}

export interface StorageApi {
  /** Keys are 1 to 50 letters, digits, "-" or "_". Without `data` the key is removed. */
  setData(args: { key: string; data?: string }, options?: CallOptions): Promise<Ok>;
  getData(args: { key: string }, options?: CallOptions): Promise<string>;
  removeData(args: { key: string }, options?: CallOptions): Promise<Ok>;
  /** Rejects with "CE_ST_NOSTDIR" before anything was ever stored. */
  getKeys(args?: NoArgs, options?: CallOptions): Promise<string[]>;
  clear(args?: NoArgs, options?: CallOptions): Promise<Ok>;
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
  broadcast(args: { event: string; data?: unknown }, options?: CallOptions): Promise<Ok>;
  getStats(args?: NoArgs, options?: CallOptions): Promise<ExtensionStats>;
}

export interface ClipboardApi {
  getFormat(args?: NoArgs, options?: CallOptions): Promise<'image' | 'html' | 'text' | 'unknown'>;
  readText(args?: NoArgs, options?: CallOptions): Promise<string>;
  /** The image with its pixels, or null when the clipboard holds none. */
  readImage(args?: NoArgs, options?: CallOptions): Promise<(ClipboardImage & { data: Uint8Array }) | null>;
  writeText(args: { data: string }, options?: CallOptions): Promise<Ok>;
  writeHTML(args: { data: string }, options?: CallOptions): Promise<Ok>;
  readHTML(args?: NoArgs, options?: CallOptions): Promise<string>;
  writeImage(args: ClipboardImage & { data: Bytes }, options?: CallOptions): Promise<Ok>;
  clear(args?: NoArgs, options?: CallOptions): Promise<Ok>;
}

export interface ResourcesApi {
  getFiles(args?: NoArgs, options?: CallOptions): Promise<string[]>;
  getStats(args: { path: string }, options?: CallOptions): Promise<ResourceStats>;
  extractFile(args: { path: string; destination: string }, options?: CallOptions): Promise<Ok>;
  extractDirectory(args: { path: string; destination: string }, options?: CallOptions): Promise<Ok>;
  readFile(args: { path: string }, options?: CallOptions): Promise<string>;
  readBinaryFile(args: { path: string }, options?: CallOptions): Promise<Uint8Array>;
}

export interface ServerApi {
  /** Serves the directory `target` under the URL path `path`. */
  mount(args: { path: string; target: string }, options?: CallOptions): Promise<Ok>;
  unmount(args: { path: string }, options?: CallOptions): Promise<Ok>;
  /** Targets by mount path. */
  getMounts(args?: NoArgs, options?: CallOptions): Promise<Record<string, string>>;
}

export interface NetApi {
  /** An HTTP request made by the runtime; 4xx and 5xx answers resolve too. */
  request(args: HttpRequest, options?: CallOptions): Promise<HttpResponse>;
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
export declare const custom: CustomApi;

declare global {
  /** The client of pages that load corvane.js with a script tag (or get it injected). */
  var Corvane: CorvaneClient;
}
