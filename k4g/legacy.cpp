// legacy: not yet written.
