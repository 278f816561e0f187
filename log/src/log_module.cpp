// Keeps the library target valid while the folder fills.
