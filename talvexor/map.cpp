// Placeholder so the tree builds; the core unit replaces it.
