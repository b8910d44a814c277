// Placeholder so this branch builds; the core unit replaces it.
