// The front end's side of the bridge to the back end.
export { invoke_command, is_desktop, type InvokeOptions } from './invoke';
export * from './wrappers';
export * from './dialogs';
export { FRONTEND_COMMANDS, type FrontendCommand } from './commands';
export { shell_call } from './shell';
export { read_system_clipboard, write_system_clipboard } from './clipboard';
export { listen, on_stream_end, open_stream, type WindowEvent } from './events';
export { on_close_requested, destroy_window, CLOSE_REQUESTED_EVENT } from './window';
export {
  page_dialogs, set_dialog_folder, list_folder, path_kind, resolve_path, parent_folder, base_name, matches_filters,
  type ChoiceOption, type FolderEntry, type PageDialogAnswer, type PageDialogRequest,
} from './page_dialogs';
