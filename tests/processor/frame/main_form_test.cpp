// Placeholder until the start-up tests land.
