// listing: not yet written.
