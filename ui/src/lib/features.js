// Parts of the interface that wait for a command the core does not answer yet.

// "feedback_send" has a body: the feedback dialog may be offered.
export const FEEDBACK_READY = true;
