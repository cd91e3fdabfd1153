// Placeholder: the interfaces arrive with the frame.
