// Settings of the directory node kinds: LDAP source and LDAP auth. The directory server is the
// lane resource the node chooses; the node's own baseDN wins over the resource's.
import { choice, needs, text, type KindRules, type SettingDecl } from './node_settings_types';

// Without a resource the node's own props are the connection; no panel writes its host.
const LDAP_HOST: KindRules = { resource: { message: 'host not configured (connect an LDAP resource)', keys: ['host'] } };
export const DIRECTORY_RULES: Record<string, KindRules> = { ldap_source: LDAP_HOST, ldap_auth: LDAP_HOST };

export const DIRECTORY_SETTINGS: Record<string, SettingDecl[]> = {
  ldap_source: [
    text('baseDN', '', needs('base DN not configured', undefined, { resource: 'fallback' })),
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
