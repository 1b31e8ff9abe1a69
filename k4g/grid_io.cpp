// grid_io: not yet written.
