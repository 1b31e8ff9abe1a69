// header_read: not yet written.
