// Every node kind a user can place: the kinds the settings census and the tests over every kind
// (unit and browser tests alike) go through.
import { NODE_KINDS } from '../../src/catalogue/palette';

export const CENSUS_KINDS = Object.keys(NODE_KINDS).filter((k) => k !== 'incompatible');
