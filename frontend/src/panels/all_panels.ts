// Loads every panel file under ./kinds; each registers its panels.
import.meta.glob('./kinds/*.tsx', { eager: true });
