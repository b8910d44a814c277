// Placeholder so this branch builds; the trace client replaces it.
