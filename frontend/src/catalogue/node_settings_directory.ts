// Settings of the directory node kinds: LDAP source and LDAP auth. The directory server is the
// lane resource the node chooses; the node's own baseDN wins over the resource's.
import { choice, text, type SettingDecl } from './node_settings_types';

export const DIRECTORY_SETTINGS: Record<string, SettingDecl[]> = {
  ldap_source: [
    text('baseDN', ''),
    choice('scope', 'subtree', ['base', 'one', 'subtree']),
    text('filter', '(objectClass=*)', { sample: '(uid=*)' }),
    text('attributes', ''),
    text('pageSize', '500'),
    choice('multiValue', 'array', ['array', 'join', 'first']),
  ],
  ldap_auth: [
    text('usernameField', 'username'),
    text('passwordField', 'password'),
    choice('loginAttribute', 'uid', ['uid', 'sAMAccountName', 'mail', 'userPrincipalName', 'cn']),
    text('baseDN', ''),
    text('userFilter', ''),
    text('requireGroup', ''),
    text('returnAttributes', ''),
  ],
};
