// simple: not yet written.
