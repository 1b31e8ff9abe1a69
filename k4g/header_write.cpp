// header_write: not yet written.
