// The editor library's find widget class, which ships without type declarations.
declare module 'monaco-editor/editor/contrib/find/browser/findWidget' {
  export const FindWidget: { prototype: object } & Record<string, unknown>;
}
