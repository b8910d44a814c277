// Placeholder so this branch builds; the logging wrapper replaces it.
