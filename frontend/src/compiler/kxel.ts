// The one place the designer's logic reaches the KXEL compiler.
export * from '../kxel';
